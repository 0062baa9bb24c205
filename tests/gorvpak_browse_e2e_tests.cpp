// End-to-end tests of gorvpak browse through HTTP: the server is started
// on archives the tests write and asked what its page asks; the answers are
// checked against the archive and against the other commands.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <memory>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include "PakWriter.h"
#include "Run.h"

namespace {

// A running `gorvpak browse ARCHIVE --no-open` in `dir`, stopped when the
// object goes: its URL's port and token, and a client for it.
class Server {
public:
    Server(const e2e::fs::path& dir, const std::string& archive)
    {
        // The shell prints its process number, then becomes gorvpak.
        const std::string command = "cd " + e2e::shellQuote(dir.string()) + " && echo $$ && exec " +
                                    e2e::commandFor("GORVPAK_BINARY", GORVPAK_BINARY) + " browse " +
                                    e2e::shellQuote(archive) + " --no-open 2>/dev/null";
        out_ = popen(command.c_str(), "r");
        if (!out_)
            return;
        char line[256];
        if (std::fgets(line, sizeof line, out_))
            pid_ = std::stoi(line);
        if (!std::fgets(line, sizeof line, out_))
            return;
        url = line;
        while (!url.empty() && (url.back() == '\n' || url.back() == '\r'))  // a Windows console's "\r\n"
            url.pop_back();
        const std::size_t colon = url.rfind(':');
        port = std::stoi(url.substr(colon + 1));
        token = url.substr(url.find("token=") + 6);
        client.reset(new httplib::Client("127.0.0.1", port));
    }
    ~Server()
    {
        if (pid_ > 0)
            kill(pid_, SIGTERM);
        if (out_)
            pclose(out_);
    }

    // Whether the server ended by itself within `seconds`, with status 0.
    bool endsWithin(int seconds)
    {
        for (int k = 0; k < 20 * seconds; ++k) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
            usleep(50000);
        }
        return false;
    }

    httplib::Result post(const std::string& path) const
    {
        return client->Post(path.c_str(), httplib::Headers{{"X-Gorvpak-Token", token}}, "", "text/plain");
    }

    httplib::Result get(const std::string& path, httplib::Headers headers = {}) const
    {
        headers.emplace("X-Gorvpak-Token", token);
        return client->Get(path.c_str(), headers);
    }

    std::string url;
    std::string token;
    int port = 0;
    std::unique_ptr<httplib::Client> client;

private:
    std::FILE* out_ = nullptr;
    int pid_ = -1;
};

class Browse : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = e2e::fs::temp_directory_path() / (std::string("gorvpak_browse_") + info->name() + "_" +
                                                std::to_string(getpid()));
        e2e::fs::remove_all(dir);
        e2e::fs::create_directories(dir);
        // A build without the HTTP library (a cross build for another host
        // that was not given its header) says so.
        const e2e::Result r = e2e::runProgram(e2e::commandFor("GORVPAK_BINARY", GORVPAK_BINARY), dir,
                                              {"browse", "none.pak", "--no-open"}, "");
        if (r.err.find("browse is not part of this build") != std::string::npos)
            GTEST_SKIP() << "this gorvpak was built without browse";
    }
    void TearDown() override
    {
        if (!HasFailure())
            e2e::fs::remove_all(dir);
    }
    void write(const std::string& name, const std::string& bytes) { pakgen::writeFile((dir / name).string(), bytes); }

    e2e::fs::path dir;
};

// Entries whose bytes are an image, a sound, text and neither, and one that
// runs past the end of the archive.
pakgen::V1Archive kinds()
{
    pakgen::V1Archive a;
    a.names = {{"DDS ", 1, "textures\\hull", {}}, {"WAVE", 2, "sounds\\horn", {}}, {"TEXT", 3, "readme", {}}};
    a.entries = {{0, "DDS ", 1, std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a picture", {}, {}},
                 {0, "WAVE", 2, std::string("RIFF\x10\0\0\0WAVEfmt ", 16), {}, {}},
                 {0, "TEXT", 3, "Hello, caf\xc3\xa9\n", {}, {}},
                 {1, "MESH", 4, std::string("\x01\x02\x00\xff", 4), {}, {}},
                 {0, "DATA", 5, "", 100, {}}};
    return a;
}

}  // namespace

TEST_F(Browse, RequestsWithoutTheTokenOrFromAnotherHostAreRefused)
{
    write("a.pak", pakgen::build(kinds()));
    const Server server(dir, "a.pak");
    ASSERT_TRUE(server.client) << "the server printed no URL";
    EXPECT_EQ(server.url, "http://127.0.0.1:" + std::to_string(server.port) + "/?token=" + server.token);
    EXPECT_EQ(server.token.size(), 32u);
    struct Case {
        std::string what;
        std::string path;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"no token", "/api/archive", {}, 403},
        {"another token", "/api/archive", {{"X-Gorvpak-Token", std::string(32, '0')}}, 403},
        {"the token", "/api/archive", {{"X-Gorvpak-Token", server.token}}, 200},
        {"the token in the URL", "/?token=" + server.token, {}, 200},
        {"another host name", "/api/archive", {{"X-Gorvpak-Token", server.token}, {"Host", "rebound.example:80"}}, 403},
        {"localhost",
         "/api/archive",
         {{"X-Gorvpak-Token", server.token}, {"Host", "localhost:" + std::to_string(server.port)}},
         403},
    };
    for (const Case& c : cases) {
        const httplib::Result r = server.client->Get(c.path.c_str(), c.headers);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what;
        EXPECT_NE(r->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos)
            << c.what;
    }
    // The page carries its token to the requests it makes, and nothing
    // from elsewhere.
    const httplib::Result page = server.get("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("data-token=\"" + server.token + "\""), std::string::npos);
    EXPECT_EQ(page->body.find("http"), std::string::npos);
    EXPECT_EQ(server.get("/app.js")->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
}

TEST_F(Browse, ClosingTheLastPageStopsTheServer)
{
    write("a.pak", pakgen::build(kinds()));
    Server server(dir, "a.pak");
    ASSERT_TRUE(server.client);
    // Saying hello takes the token in a header, not in the URL.
    EXPECT_EQ(server.client->Post(("/api/alive?page=a&token=" + server.token).c_str(), "", "text/plain")->status, 403);
    EXPECT_EQ(server.post("/api/alive?page=A")->status, 400);
    EXPECT_EQ(server.post("/api/alive?page=a")->status, 204);
    EXPECT_EQ(server.post("/api/alive?page=b")->status, 204);
    EXPECT_EQ(server.post("/api/bye?page=a")->status, 204);
    EXPECT_FALSE(server.endsWithin(2));  // page b is still open
    EXPECT_EQ(server.get("/api/archive")->status, 200);
    EXPECT_EQ(server.post("/api/bye?page=b")->status, 204);
    EXPECT_TRUE(server.endsWithin(10));  // after a grace for a page reloaded

    // A page that comes and goes at once was there too.
    Server brief(dir, "a.pak");
    ASSERT_TRUE(brief.client);
    EXPECT_EQ(brief.post("/api/alive?page=c")->status, 204);
    EXPECT_EQ(brief.post("/api/bye?page=c")->status, 204);
    EXPECT_TRUE(brief.endsWithin(10));
}

TEST_F(Browse, EntriesComeAPageAtATimeFilteredAndSorted)
{
    pakgen::V1Archive a;
    for (std::uint32_t k = 0; k < 2500; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "dir\\e%04u", k);
        a.names.push_back({"DATA", k, name, {}});
        a.entries.push_back({0, "DATA", k, std::string(k % 7, 'x'), {}, {}});
    }
    write("many.pak", pakgen::build(a));
    const Server server(dir, "many.pak");
    ASSERT_TRUE(server.client);
    const auto entries = [&server](const std::string& query) {
        const httplib::Result r = server.get("/api/entries?" + query);
        return r && r->status == 200 ? nlohmann::json::parse(r->body) : nlohmann::json();
    };
    nlohmann::json j = entries("from=1000&count=5000");
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["matched"], 2500);
    ASSERT_EQ(j["rows"].size(), 1000u);  // at most a thousand a request
    EXPECT_EQ(j["rows"][0]["index"], 1000);
    EXPECT_EQ(j["rows"][0]["path"], "dir/e1000.DATA");
    EXPECT_EQ(j["rows"][0]["id"], "3e8");
    EXPECT_EQ(j["rows"][999]["index"], 1999);

    j = entries("filter=DIR/E00*&count=1000");  // as list matches: either case, by default
    EXPECT_EQ(j["matched"], 100);
    j = entries("filter=dir/e001%3F.DATA&case=1&sort=length&desc=1&count=3");  // as the page encodes it
    EXPECT_EQ(j["matched"], 10);
    ASSERT_EQ(j["rows"].size(), 3u);
    EXPECT_EQ(j["rows"][0]["length"], 6);  // e0013 and e0020 hold 6 bytes; e0013 only is picked
    EXPECT_EQ(j["rows"][0]["index"], 13);
    j = entries("filter=dir&sort=path&count=1&from=2499");
    EXPECT_EQ(j["rows"][0]["path"], "dir/e2499.DATA");

    // Never compressed with the library's brotli, which takes a hundred
    // times as long as gzip (which a build with zlib uses).
    const httplib::Result packed = server.get("/api/entries?count=1000", {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(packed);
    EXPECT_NE(packed->get_header_value("Content-Encoding"), "br");
    EXPECT_EQ(nlohmann::json::parse(packed->body)["rows"].size(), 1000u);

    // The tree below a directory, the page's folders.
    nlohmann::json tree = nlohmann::json::parse(server.get("/api/tree")->body);
    ASSERT_EQ(tree["dirs"].size(), 1u);
    EXPECT_EQ(tree["dirs"][0], (nlohmann::json{{"name", "dir"}, {"entries", 2500}}));
    EXPECT_EQ(tree["files"], 0);
    tree = nlohmann::json::parse(server.get("/api/tree?dir=dir/")->body);
    EXPECT_TRUE(tree["dirs"].empty());
    EXPECT_EQ(tree["files"], 2500);
    EXPECT_EQ(server.get("/api/tree?dir=dir")->status, 400);

    for (const char* bad : {"sort=size", "from=-1", "count=x"}) {
        const httplib::Result r = server.get(std::string("/api/entries?") + bad);
        ASSERT_TRUE(r) << bad;
        EXPECT_EQ(r->status, 400) << bad;
    }
}

TEST_F(Browse, AnEntrysBytesPreviewAndFindings)
{
    const pakgen::V1Archive a = kinds();
    write("a.pak", pakgen::build(a));
    const Server server(dir, "a.pak");
    ASSERT_TRUE(server.client);
    const char* const kind[] = {"image", "audio", "text", "binary"};
    const char* const mime[] = {"image/png", "audio/wav", "text/plain; charset=utf-8", "application/octet-stream"};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const httplib::Result about = server.get("/api/entry/" + std::to_string(i) + "/about");
        ASSERT_TRUE(about);
        ASSERT_EQ(about->status, 200);
        const nlohmann::json j = nlohmann::json::parse(about->body);
        EXPECT_EQ(j["kind"], kind[i]);
        EXPECT_EQ(j["index"], i);
        const httplib::Result bytes = server.get("/api/entry/" + std::to_string(i));
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->body, a.entries[i].data);
        EXPECT_EQ(bytes->get_header_value("Content-Type"), mime[i]);
        EXPECT_EQ(bytes->get_header_value("Content-Security-Policy"), "sandbox; default-src 'none'");
    }
    const nlohmann::json hull = nlohmann::json::parse(server.get("/api/entry/0/about")->body);
    EXPECT_EQ(hull["path"], "textures/hull.DDS");
    EXPECT_EQ(hull["head"].get<std::string>().substr(0, 16), "89504e470d0a1a0a");
    const httplib::Result download = server.get("/api/entry/0?download=1");
    EXPECT_EQ(download->get_header_value("Content-Disposition"), "attachment; filename=\"hull.DDS\"");
    EXPECT_EQ(download->get_header_value("Content-Type"), "application/octet-stream");

    // Entry 4 runs past the end: its finding, and no bytes.
    const nlohmann::json past = nlohmann::json::parse(server.get("/api/entry/4/about")->body);
    ASSERT_FALSE(past["findings"].empty());
    bool pastEnd = false;
    for (const nlohmann::json& f : past["findings"])
        pastEnd = pastEnd || f["kind"] == "past-end";
    EXPECT_TRUE(pastEnd) << past.dump();
    EXPECT_EQ(server.get("/api/entry/4")->status, 422);
    const httplib::Result beyond = server.get("/api/entry/5");
    EXPECT_EQ(beyond->status, 404);
    EXPECT_EQ(beyond->body, "the archive's entries are 0 to 4; there is no 5\n");
    EXPECT_EQ(server.get("/api/entry/99999999999999999999")->status, 404);

    // Text longer than the head the kind is told from, a character cut at
    // its end after its first byte or its second: still text; a broken
    // character within it is not.
    pakgen::V1Archive long_;
    long_.entries = {{0, "TEXT", 1, std::string(4095, 'a') + "\xc3\xa9 and more", {}, {}},
                     {0, "TEXT", 2, std::string(4094, 'a') + "\xe2\x82\xac and more", {}, {}},
                     {0, "DATA", 3, std::string(4093, 'a') + "\xc3\x28 and more", {}, {}}};
    write("long.pak", pakgen::build(long_));
    const Server texts(dir, "long.pak");
    ASSERT_TRUE(texts.client);
    for (const auto& [i, kind] : {std::pair<int, const char*>{0, "text"}, {1, "text"}, {2, "binary"}}) {
        const nlohmann::json j = nlohmann::json::parse(texts.get("/api/entry/" + std::to_string(i) + "/about")->body);
        EXPECT_EQ(j["kind"], kind) << i;
    }

    // The map and the findings are those of gorvpak map and verify.
    EXPECT_EQ(server.get("/api/map")->body,
              e2e::runProgram(e2e::commandFor("GORVPAK_BINARY", GORVPAK_BINARY), dir, {"map", "a.pak"}, "").out);
    std::string verified =
        e2e::runProgram(e2e::commandFor("GORVPAK_BINARY", GORVPAK_BINARY), dir, {"verify", "--json", "a.pak"}, "").out;
    verified.erase(verified.rfind("{\"archive\""));  // the summary line
    EXPECT_EQ(e2e::consoleText(server.get("/api/findings")->body), verified);
}

TEST_F(Browse, EditsGoIntoANewArchiveThePageSaves)
{
    // Without the entry past the end, which replace refuses to keep cut
    // short.
    pakgen::V1Archive a = kinds();
    a.entries.pop_back();
    const std::string original = pakgen::build(a);
    write("a.pak", original);
    Server server(dir, "a.pak");
    ASSERT_TRUE(server.client);
    const auto post = [&server](const std::string& path, const std::string& body) {
        return server.client->Post(path.c_str(), httplib::Headers{{"X-Gorvpak-Token", server.token}}, body,
                                   "application/octet-stream");
    };
    // Refused: no token in a header, an entry past the end, a flag that is
    // not 0 or 1, a form, an identifier add cannot store (the command's
    // reason).
    EXPECT_EQ(server.client->Post(("/api/entry/2/remove?token=" + server.token).c_str(), "", "text/plain")->status,
              403);
    EXPECT_EQ(post("/api/entry/9/replace", "x")->status, 404);
    EXPECT_EQ(post("/api/entry/2/replace?comp=2", "x")->status, 400);
    EXPECT_EQ(server.client
                  ->Post("/api/entry/2/replace", httplib::Headers{{"X-Gorvpak-Token", server.token}},
                         "--b\r\n\r\nx\r\n--b--\r\n", "multipart/form-data; boundary=b")
                  ->status,
              415);  // the bytes themselves, not a form
    const httplib::Result badId = post("/api/add?tag=TEXT&id=zz", "x");
    EXPECT_EQ(badId->status, 422);
    EXPECT_EQ(badId->body,
              "the id \"zz\" is not a hexadecimal number of at most 8 digits (as list shows ids: 1f)\n");

    const httplib::Result replaced = post("/api/entry/2/replace", "Hello again\n");
    ASSERT_EQ(replaced->status, 200) << replaced->body;
    ASSERT_EQ(post("/api/entry/3/remove", "")->status, 200);
    const httplib::Result added = post("/api/add?tag=TEXT&id=9&name=notes&comp=1", "new notes");
    ASSERT_EQ(added->status, 200) << added->body;
    const nlohmann::json about = nlohmann::json::parse(server.get("/api/archive")->body);
    EXPECT_EQ(about["edits"], (nlohmann::json{"replaced readme.TEXT with 12 bytes", "removed 1_4.MESH",
                                              "added TEXT 9 named notes, 9 bytes"}));
    EXPECT_EQ(about["entries"], 4);

    const httplib::Result saved = server.get("/api/save");
    ASSERT_EQ(saved->status, 200);
    EXPECT_EQ(saved->get_header_value("Content-Disposition"), "attachment; filename=\"a-edited.pak\"");
    write("saved.pak", saved->body);
    const e2e::Result listed =
        e2e::runProgram(e2e::commandFor("GORVPAK_BINARY", GORVPAK_BINARY), dir, {"list", "saved.pak"}, "");
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> paths;
    for (std::size_t at = 0; at < listed.out.size();) {
        const std::size_t end = listed.out.find('\n', at);
        std::string line = listed.out.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')  // a Windows console's line end
            line.pop_back();
        paths.push_back(line.substr(0, line.find('\t')) + " " + line.substr(line.rfind('\t') + 1));
        at = end + 1;
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"DDS  textures/hull.DDS", "WAVE sounds/horn.WAVE", "TEXT readme.TEXT",
                                               "TEXT notes.TEXT"}));
    EXPECT_EQ(e2e::runProgram(e2e::commandFor("GORVPAK_BINARY", GORVPAK_BINARY), dir,
                              {"get", "saved.pak", "readme.TEXT"}, "")
                  .out,
              "Hello again\n");
    // The page shows the edited archive; the archive given is as it was.
    EXPECT_EQ(server.get("/api/entry/3")->body, "new notes");
    EXPECT_TRUE(pakgen::readFile((dir / "a.pak").string()) == original);
}

namespace {

// An image as rows of RGB pixels, from a PNG file of 8-bit RGB or RGBA
// without interlacing (what a browser's screenshot is); empty when it is not
// one.
struct Picture {
    std::size_t width = 0, height = 0;
    std::vector<unsigned char> rgb;  // 3 bytes a pixel, row after row

    std::uint32_t at(std::size_t x, std::size_t y) const
    {
        const unsigned char* p = &rgb[3 * (y * width + x)];
        return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
    }
};

std::uint32_t big32(const std::string& s, std::size_t at)
{
    return std::uint32_t(static_cast<unsigned char>(s[at])) << 24 |
           std::uint32_t(static_cast<unsigned char>(s[at + 1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(s[at + 2])) << 8 | static_cast<unsigned char>(s[at + 3]);
}

Picture readPng(const std::string& png)
{
    Picture picture;
    if (png.size() < 33 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        return picture;
    std::string data;
    std::size_t width = 0, height = 0, channels = 0;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = big32(png, at);
        if (length > png.size() - at - 12)
            return picture;
        const std::string type = png.substr(at + 4, 4);
        if (type == "IHDR") {
            width = big32(png, at + 8);
            height = big32(png, at + 12);
            const int depth = png[at + 16], colour = png[at + 17], interlace = png[at + 20];
            channels = colour == 2 ? 3 : colour == 6 ? 4 : 0;
            if (depth != 8 || channels == 0 || interlace != 0 || width > 10000 || height > 10000)
                return picture;
        } else if (type == "IDAT") {
            data += png.substr(at + 8, length);
        }
        at += length + 12;
    }
    const std::size_t stride = width * channels;
    std::vector<unsigned char> raw(height * (stride + 1));
    uLongf size = static_cast<uLongf>(raw.size());
    if (channels == 0 || uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(data.data()),
                                    static_cast<uLong>(data.size())) != Z_OK ||
        size != raw.size())
        return picture;
    // Undo each row's filter against the row above (PNG's five filters).
    std::vector<unsigned char> rows(height * stride), none(stride, 0);
    for (std::size_t y = 0; y < height; ++y) {
        const unsigned char filter = raw[y * (stride + 1)];
        const unsigned char* in = &raw[y * (stride + 1) + 1];
        unsigned char* out = &rows[y * stride];
        const unsigned char* up = y ? &rows[(y - 1) * stride] : none.data();
        for (std::size_t i = 0; i < stride; ++i) {
            const int a = i >= channels ? out[i - channels] : 0, b = up[i], c = i >= channels ? up[i - channels] : 0;
            int predictor = 0;
            if (filter == 1)
                predictor = a;
            else if (filter == 2)
                predictor = b;
            else if (filter == 3)
                predictor = (a + b) / 2;
            else if (filter == 4) {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            out[i] = static_cast<unsigned char>(in[i] + predictor);
        }
    }
    picture.width = width;
    picture.height = height;
    for (std::size_t k = 0; k < width * height; ++k)
        picture.rgb.insert(picture.rgb.end(), &rows[k * channels], &rows[k * channels] + 3);
    return picture;
}

// Headless chromium run on `url`: with `screenshot`, the page drawn into
// that file; else its DOM once the page has done its work.
std::string chromium(const std::string& url, const std::string& screenshot = "")
{
    std::string command = "chromium --headless=new --no-sandbox --disable-gpu --hide-scrollbars "
                          "--window-size=1400,1000 --virtual-time-budget=5000 ";
    command += screenshot.empty() ? "--dump-dom " : "--screenshot=" + e2e::shellQuote(screenshot) + " ";
    command += e2e::shellQuote(url) + " 2>/dev/null";
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

}  // namespace

TEST_F(Browse, ARealBrowserShowsTheEntriesTheFilterAndTheMap)
{
    if (std::system("command -v chromium >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no chromium here (CI installs it)";
    pakgen::V3Archive a;
    a.names = {{"textures\\hull", "DDS ", 1, 0}, {"sounds\\horn", "WAVE", 2, 0}};
    a.entries = {{0, "DDS ", 1, 0, 0, std::string(3000, 'd'), {}, {}},
                 {1, "WAVE", 2, 0, 0, std::string(1000, 'w'), {}, {}},
                 {0, "TEXT", 3, 0, 0, "readme", {}, {}}};
    write("a.pak", pakgen::build(a));
    const Server server(dir, "a.pak");
    ASSERT_TRUE(server.client);
    // A page of the test's own stays open, so that the server outlives each
    // of chromium's, which says goodbye as chromium ends.
    ASSERT_EQ(server.post("/api/alive?page=test")->status, 204);

    const std::string dom = chromium(server.url);
    for (const char* path : {"textures/hull.DDS", "sounds/horn.WAVE", "0_300.TEXT"})
        EXPECT_NE(dom.find(std::string("<span role=\"gridcell\">") + path + "</span>"), std::string::npos) << path;
    EXPECT_NE(dom.find("3 entries"), std::string::npos);
    // The tree: the top's folders with the entries below each.
    EXPECT_NE(dom.find("<button data-dir=\"textures/\">textures (1)</button>"), std::string::npos);
    EXPECT_NE(dom.find("<button data-dir=\"sounds/\">sounds (1)</button>"), std::string::npos);
    const std::string filtered = chromium(server.url + "&filter=sounds/**");
    EXPECT_NE(filtered.find("<span role=\"gridcell\">sounds/horn.WAVE</span>"), std::string::npos);
    EXPECT_EQ(filtered.find("<span role=\"gridcell\">textures/hull.DDS</span>"), std::string::npos);
    EXPECT_NE(filtered.find("1 entry match"), std::string::npos);

    // The map as drawn: along the bar, each box's colour at its middle.
    e2e::fs::create_directories(GORVPAK_SCREENSHOTS);
    const std::string shot =
        std::string(GORVPAK_SCREENSHOTS) + (e2e::windowsTarget() ? "/browse-v3-windows.png" : "/browse-v3.png");
    e2e::fs::remove(shot);
    chromium(server.url, shot);
    const Picture picture = readPng(pakgen::readFile(shot));
    ASSERT_GT(picture.width, 1240u) << "no screenshot at " << shot;
    const std::string svg = server.get("/api/map")->body;
    static const std::regex box("<rect x=\"([0-9.]+)\" y=\"[0-9.]+\" width=\"([0-9.]+)\"[^>]*fill=\"#([0-9a-f]{6})\" "
                                "data-part");
    std::vector<std::pair<double, std::uint32_t>> middles;  // x in the map, colour
    for (auto m = std::sregex_iterator(svg.begin(), svg.end(), box); m != std::sregex_iterator(); ++m)
        middles.push_back({std::stod((*m)[1]) + std::stod((*m)[2]) / 2, std::stoul((*m)[3], nullptr, 16)});
    ASSERT_EQ(middles.size(), 6u);  // header, name table, entry table, the three entries
    // The bar's row: the first with the header's colour; the map's left edge
    // where that colour starts.
    std::size_t row = 0, left = 0;
    for (std::size_t y = 0; y < picture.height && !row; ++y)
        for (std::size_t x = 0; x < picture.width; ++x)
            if (picture.at(x, y) == middles[0].second) {
                row = y + 10;
                left = x - 20;  // the bar starts 20 units into the map
                break;
            }
    ASSERT_NE(row, 0u) << "the header's colour is nowhere in " << shot;
    for (const auto& [x, colour] : middles)
        EXPECT_EQ(picture.at(left + static_cast<std::size_t>(x), row), colour) << "at " << x;
}
