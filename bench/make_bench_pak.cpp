// Writes one benchmark archive and a tar file holding the same entries under
// the same names (in a directory named like the unpacker's output directory).
//
//   make_bench_pak v1|v3 SHAPE ARCHIVE.pak ARCHIVE.tar DIRNAME [ids|paths]
//
// Shapes (all entry bytes pseudo-random, the same on every run):
//   big    4 entries of 256 MiB
//   tiny   4 entries of 256 KiB (a 1 MiB archive of the same shape)
//   small  100,000 entries, lengths uniform in 0 .. 4096 bytes
//   mixed  3,000 entries, lengths log-uniform in 1 KiB .. 8 MiB
//          (length = 1024 * 8192^u, u uniform in [0, 1))
//   names  1,000,000 entries, lengths uniform in 0 .. 1024 bytes, named
//          group_K\set_J\asset_I (100 groups of 10 sets of 1,000 entries)
//   deep   125,000 entries, lengths uniform in 0 .. 64 bytes, each named
//          group_I\d\d\...\asset: 512 one-letter directories below one
//          of its own (1,037 to 1,042 bytes; 130 MB of names, every
//          directory distinct)
// Every other shape names its entries asset_I, at the top.
//
// The tar file's members are named as gorvdump names the files (`ids`, the
// default: 0_10000000.DATA) or as `gorvpak unpack` does (`paths`: the name
// with '\' as '/', '.' and the tag, asset_0.DATA; with a directory member
// in front of the first file of each directory). The archive's bytes do
// not depend on it; ARCHIVE.pak may be /dev/null when only a tar file is
// wanted (then no archive is written).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "BenchArchive.h"

namespace {

using benchgen::Entry;
using benchgen::Layout;

std::vector<std::uint32_t> lengthsOf(const std::string& shape)
{
    std::vector<std::uint32_t> lengths;
    std::mt19937_64 rng(20240607);
    if (shape == "big") {
        lengths.assign(4, 256u << 20);
    } else if (shape == "tiny") {
        lengths.assign(4, 256u << 10);
    } else if (shape == "small") {
        std::uniform_int_distribution<std::uint32_t> len(0, 4096);
        for (int i = 0; i < 100000; ++i)
            lengths.push_back(len(rng));
    } else if (shape == "names") {
        std::uniform_int_distribution<std::uint32_t> len(0, 1024);
        for (int i = 0; i < 1000000; ++i)
            lengths.push_back(len(rng));
    } else if (shape == "deep") {
        std::uniform_int_distribution<std::uint32_t> len(0, 64);
        for (int i = 0; i < 125000; ++i)
            lengths.push_back(len(rng));
    } else if (shape == "mixed") {
        std::uniform_real_distribution<double> u(0.0, 1.0);
        for (int i = 0; i < 3000; ++i)
            lengths.push_back(static_cast<std::uint32_t>(std::lround(1024.0 * std::pow(8192.0, u(rng)))));
    } else {
        throw std::invalid_argument("unknown shape " + shape);
    }
    return lengths;
}

std::vector<Entry> entriesOf(const std::vector<std::uint32_t>& lengths, const std::string& shape)
{
    std::string deepDirectories;
    for (int k = 0; k < 512; ++k)
        deepDirectories += "d\\";
    static const char* const tags[] = {"DATA", "TXTR", "MESH", "SOND"};
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        Entry e;
        e.comp = i % 4 == 3 ? 1 : 0;
        e.tag = tags[i % 4];
        // Eight hex digits and fixed second and third parts keep every file
        // name distinct in both layouts.
        e.id1 = 0x10000000u + static_cast<std::uint32_t>(i);
        e.id2 = 1;
        e.id3 = 2;
        e.name = "asset_" + std::to_string(i);
        if (shape == "names")
            e.name = "group_" + std::to_string(i / 10000) + "\\set_" + std::to_string(i / 1000 % 10) + "\\" + e.name;
        else if (shape == "deep")
            e.name = "group_" + std::to_string(i) + "\\" + deepDirectories + "asset";
        e.length = lengths[i];
        e.seed = i + 1;
        entries.push_back(e);
    }
    return entries;
}

struct Output {
    std::FILE* f;
    std::string path;
    void put(const void* data, std::size_t size)
    {
        if (size != 0 && std::fwrite(data, 1, size, f) != size)
            throw std::runtime_error("cannot write " + path);
    }
    void put(const std::string& s) { put(s.data(), s.size()); }
    void close()
    {
        if (std::fclose(f) != 0)
            throw std::runtime_error("cannot write " + path);
    }
};

Output open(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot create " + path);
    return Output{f, path};
}

// Entry bytes into the tar file: they follow one another as they come, the
// archive positions they are given do not matter there.
struct TarData : gorv::pak::Sink {
    explicit TarData(Output& tar) : tar(tar) {}
    void put(std::uint64_t, const void* bytes, std::size_t n) override { tar.put(bytes, n); }
    void finish(std::uint64_t) override {}
    Output& tar;
};

// Writes the archive through the library's writer, streaming.
void writePak(const std::string& path, Layout layout, const std::vector<Entry>& entries)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    try {
        gorv::pak::FileSink sink(fd);
        benchgen::writeArchive(layout, entries, sink);
    } catch (const gorv::pak::Error& e) {
        ::close(fd);
        throw std::runtime_error("cannot write " + path + ": " + e.reason());
    }
    if (::close(fd) != 0)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6 && argc != 7) {
        std::cerr << "usage: make_bench_pak v1|v3 big|tiny|small|mixed|names|deep ARCHIVE.pak ARCHIVE.tar DIRNAME [ids|paths]\n";
        return 2;
    }
    try {
        const std::string layoutName = argv[1];
        if (layoutName != "v1" && layoutName != "v3")
            throw std::invalid_argument("unknown layout " + layoutName);
        const Layout layout = layoutName == "v1" ? Layout::v1 : Layout::v3;
        const std::string shape = argv[2];
        const std::vector<Entry> entries = entriesOf(lengthsOf(shape), shape);
        const std::string dir = argv[5];
        const std::string members = argc == 7 ? argv[6] : "ids";
        if (members != "ids" && members != "paths")
            throw std::invalid_argument("tar members are named by ids or paths, not " + members);
        const bool byPath = members == "paths";

        const std::string pakPath = argv[3];
        if (pakPath != "/dev/null")
            writePak(pakPath, layout, entries);

        // The tar file takes the same bytes, made again from the seeds.
        Output tar = open(argv[4]);
        TarData tarData{tar};
        benchgen::GeneratedData data(entries);
        const gorv::pak::Catalog catalog = benchgen::archiveIndex(layout, entries);
        const gorv::pak::Tables& index = catalog.tables;
        tar.put(benchgen::tarHeader(dir + "/", 0, '5'));
        std::uint64_t total = 0, tarSize = 512;
        std::set<std::string> directories;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            const std::string path = byPath ? benchgen::entryPath(e) : benchgen::entryFileName(layout, e);
            // A directory member for each directory not seen before, as tar
            // writes them, in front of the first file in it.
            for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
                if (directories.insert(path.substr(0, slash)).second) {
                    tar.put(benchgen::tarHeader(dir + "/" + path.substr(0, slash + 1), 0, '5'));
                    tarSize += 512;
                }
            }
            tar.put(benchgen::tarHeader(dir + "/" + path, e.length, '0'));
            data.put(i, index.entries[i], tarData);
            const std::size_t pad = (512 - e.length % 512) % 512;
            tar.put(std::string(pad, '\0'));
            total += e.length;
            tarSize += 512 + e.length + pad;
        }
        // Two zero blocks end the tar; it is filled up to whole 10 KiB records.
        tarSize += 1024;
        tar.put(std::string(1024 + (10240 - tarSize % 10240) % 10240, '\0'));
        tar.close();
        std::cout << argv[3] << ": " << entries.size() << " entries, " << total << " bytes of data\n";
    } catch (const std::exception& e) {
        std::cerr << "make_bench_pak: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
