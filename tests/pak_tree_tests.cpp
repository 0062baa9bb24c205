// Files below a directory, reached without following a link (pak/files/Tree.h):
// what a look and an opening find at each kind of path, and that an opening
// checks the file it opened, not what a look found before.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PakWriter.h"
#include "pak/files/Tree.h"
#include "pak/files/UnlistedFiles.h"

namespace {

namespace fs = std::filesystem;
using gorv::pak::Descriptor;
using gorv::pak::FileKind;
using gorv::pak::FileLook;
using gorv::pak::SourceTree;

class Tree : public ::testing::Test {
protected:
    void SetUp() override
    {
        top = fs::temp_directory_path() / ("pak_tree_" + std::to_string(getpid()));
        fs::remove_all(top);
        fs::create_directories(top / "root" / "dir");
        fs::create_directories(top / "outside");
        pakgen::writeFile((top / "outside" / "secret").string(), "secret");
        pakgen::writeFile((top / "root" / "file").string(), "12345");
        pakgen::writeFile((top / "root" / "dir" / "file").string(), "123");
    }
    void TearDown() override { fs::remove_all(top); }

    fs::path top;
};

TEST_F(Tree, OnlyRegularFilesReachedWithoutALinkAreOpened)
{
    const fs::path root = top / "root";
    fs::create_symlink(top / "outside" / "secret", root / "link");
    fs::create_directory_symlink(top / "outside", root / "linked");
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
    pakgen::writeFile((root / "plain").string(), "");
    struct Case {
        std::string path;
        int error;
        FileKind kind;
        std::uint64_t size;
    };
    const std::vector<Case> cases = {
        {"file", 0, FileKind::regular, 5},
        {"dir/file", 0, FileKind::regular, 3},
        {"link", 0, FileKind::link, 0},
        {"linked/secret", 0, FileKind::linkAbove, 0},
        {"plain/file", 0, FileKind::linkAbove, 0},  // a file where a directory belongs
        {"fifo", 0, FileKind::fifo, 0},             // opened without waiting for a writer
        {"dir", 0, FileKind::directory, 0},
        {"missing", ENOENT, FileKind::regular, 0},
        {"missing/file", ENOENT, FileKind::regular, 0},
    };
    const SourceTree tree(root.string());
    ASSERT_EQ(tree.error(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const FileLook look = tree.look(c.path);
        EXPECT_EQ(look.error, c.error);
        if (c.error == 0) {
            EXPECT_EQ(look.kind, c.kind);
        }
        FileLook opened;
        const Descriptor fd(tree.open(c.path, opened));
        EXPECT_EQ(fd.get() >= 0, c.error == 0 && c.kind == FileKind::regular);
        EXPECT_EQ(opened.error, c.error);
        if (c.error == 0) {
            EXPECT_EQ(opened.kind, c.kind);
        }
        if (c.kind == FileKind::regular && c.error == 0) {
            EXPECT_EQ(opened.size, c.size);
            EXPECT_EQ(look.size, c.size);
        }
    }
}

// The root the user named may itself be a link.
TEST_F(Tree, TheRootMayBeALink)
{
    fs::create_directory_symlink(top / "root", top / "named");
    const SourceTree tree((top / "named").string());
    FileLook look;
    const Descriptor fd(tree.open("dir/file", look));
    EXPECT_GE(fd.get(), 0);
    EXPECT_EQ(look.size, 3u);
}

// A file looked at, then swapped for a FIFO or a link before it is opened
// (as another process may while pack runs), is refused by the opening.
TEST_F(Tree, AFileSwappedAfterTheLookIsRefused)
{
    const SourceTree tree((top / "root").string());
    const fs::path file = top / "root" / "dir" / "file";
    ASSERT_TRUE(tree.look("dir/file").regular());
    fs::remove(file);
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    FileLook opened;
    EXPECT_LT(tree.open("dir/file", opened), 0);
    EXPECT_EQ(opened.kind, FileKind::fifo);

    fs::remove(file);
    fs::create_symlink(top / "outside" / "secret", file);
    EXPECT_LT(tree.open("dir/file", opened), 0);
    EXPECT_EQ(opened.kind, FileKind::link);

    fs::remove(file);
    pakgen::writeFile(file.string(), "123");
    fs::rename(top / "root" / "dir", top / "root" / "moved");
    fs::create_directory_symlink(top / "outside", top / "root" / "dir");
    EXPECT_LT(tree.open("dir/file", opened), 0);
    EXPECT_EQ(opened.kind, FileKind::linkAbove);
}

// Made for writing, a link or a file where a directory belongs is removed
// (never what the link points to) and a directory made in its place.
TEST_F(Tree, MakingDirectoriesRemovesWhatStandsInTheWay)
{
    const fs::path root = top / "root";
    fs::create_directory_symlink(top / "outside", root / "a");
    pakgen::writeFile((root / "dir" / "b").string(), "in the way");
    const Descriptor rootFd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(rootFd.get(), 0);
    for (const char* path : {"a/x/y", "dir/b/c"}) {
        SCOPED_TRACE(path);
        EXPECT_LT(gorv::pak::openDirectoryBelow(rootFd.get(), path, false), 0);
        EXPECT_EQ(errno, ENOTDIR);
        const Descriptor made(gorv::pak::openDirectoryBelow(rootFd.get(), path, true));
        EXPECT_GE(made.get(), 0);
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(root / path)));
    }
    EXPECT_EQ(fs::directory_iterator(top / "outside")->path().filename(), "secret");
    EXPECT_TRUE(fs::is_regular_file(top / "outside" / "secret"));
    EXPECT_FALSE(fs::is_symlink(root / "a"));
}

// The files a list leaves out, in byte order directory by directory; a
// link is neither followed nor named, and a directory deeper than the walk
// goes is not entered but said to be cut.
TEST_F(Tree, UnlistedFilesAreFoundInOrderWithinTheBounds)
{
    const fs::path root = top / "root";
    fs::create_symlink(top / "outside" / "secret", root / "link");
    fs::create_directory_symlink(top / "outside", root / "linked");
    pakgen::writeFile((root / "b").string(), "");
    pakgen::writeFile((root / "dir" / "a").string(), "");
    const SourceTree tree(root.string());
    ASSERT_EQ(tree.error(), 0);

    gorv::pak::UnlistedFiles found = gorv::pak::findUnlistedFiles(tree, {"file", "dir/a"}, 10);
    EXPECT_EQ(found.first, (std::vector<std::string>{"b", "dir/file"}));
    EXPECT_EQ(found.count, 2u);
    EXPECT_FALSE(found.cut);
    found = gorv::pak::findUnlistedFiles(tree, {}, 1);
    EXPECT_EQ(found.first, (std::vector<std::string>{"b"}));
    EXPECT_EQ(found.count, 4u);

    // A file at the deepest level entered is found; one a level further is not.
    fs::path deep = root / "dir";
    for (unsigned level = 1; level < gorv::pak::maxUnlistedWalkDepth; ++level)
        deep /= "d";
    fs::create_directories(deep / "d");
    pakgen::writeFile((deep / "here").string(), "");
    pakgen::writeFile((deep / "d" / "beyond").string(), "");
    found = gorv::pak::findUnlistedFiles(tree, {"b", "file", "dir/a", "dir/file"}, 10);
    ASSERT_EQ(found.first.size(), 1u);
    EXPECT_EQ(found.first[0].substr(found.first[0].size() - 5), "/here");
    EXPECT_EQ(found.count, 1u);
    EXPECT_TRUE(found.cut);
}

}  // namespace

#endif
