// Unit tests of the entry selection (pak/names/Glob.h).
#include <gtest/gtest.h>

#include <string>

#include "pak/names/Glob.h"

// Runs the pattern matcher and the tag comparison over fixed inputs and compares each answer with
// the one written beside it. The path patterns sit in one table that a single loop walks, so a new
// rule is covered by adding a row. The tag checks are separate calls, because they compare a short
// text with four bytes rather than with a path. The tests share no state and can run in any order.
TEST(PakGlob, PatternTable)
{
    struct Case {
        const char* pattern;
        const char* path;
        bool match;
        // Rows that leave this out are matched with case respected.
        bool ignoreCase = false;
    } cases[] = {
        {"readme.TEXT", "readme.TEXT", true},
        {"readme.TEXT", "readme.TEX", false},
        {"readme.TEXT", "ui/readme.TEXT", false},
        {"*.TEXT", "readme.TEXT", true},
        {"*.TEXT", "ui/readme.TEXT", false},
        {"*", "", true},
        {"*", "a/b", false},
        {"ui/*", "ui/a.TEXT", true},
        {"ui/*", "ui/fonts/a.TEXT", false},
        {"?_1f.TEXT", "0_1f.TEXT", true},
        {"a?b", "a/b", false},
        {"**", "a/b/c", true},
        {"**.MESH", "ships/hull.MESH", true},
        {"**/hull.MESH", "hull.MESH", true},
        {"**/hull.MESH", "ships/big/hull.MESH", true},
        {"**/hull.MESH", "shipshull.MESH", false},
        {"ships/**/hull.MESH", "ships/hull.MESH", true},
        {"ships/**/hull.MESH", "ships/a/b/hull.MESH", true},
        {"ships/**", "ships/a/b", true},
        {"ships/**", "ships", false},
        {"a**b", "a/x/b", true},
        {"*/*/*.TEXT", "a/b/c.TEXT", true},
        {"*/*/*.TEXT", "a/c.TEXT", false},
        {"*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"", "", true},
        {"", "x", false},
        {"\xe9*", "\xe9t\xe9", true},
        // A name without wildcards is also a directory's.
        {"textures", "textures", true},
        {"textures", "textures/ships/hull.DDS", true},
        {"textures/", "textures/hull.DDS", true},
        {"textures//", "textures/hull.DDS", true},
        {"textures", "textures2/hull.DDS", false},
        {"textures/hull", "textures/hull.DDS", false},
        {"/", "a", false},
        // '\\' is a separator.
        {"textures\\**", "textures/ships/hull.DDS", true},
        {"ui\\*.TEXT", "ui/a.TEXT", true},
        {"textures\\", "textures/hull.DDS", true},
        // Classes: one byte, never '/'; a '[' left open stands for itself.
        {"[ab].TEXT", "b.TEXT", true},
        {"[ab].TEXT", "c.TEXT", false},
        {"[a-c][0-9]", "b7", true},
        {"[a-c][0-9]", "d7", false},
        {"[!a]x", "bx", true},
        {"[^a]x", "ax", false},
        {"a[!b]c", "a/c", false},
        {"[]]", "]", true},
        {"[!]]", "a", true},
        {"[ab", "[ab", true},
        {"[ab", "a", false},
        {"[\x80-\xff]", "\xe9", true},
        // Case, when ignored: letters A to Z only.
        {"*.dds", "hull.DDS", false},
        {"*.dds", "hull.DDS", true, true},
        {"TEXTURES/**", "textures/hull.DDS", true, true},
        {"TEXTURES", "Textures/hull.DDS", true, true},
        {"[A-C]x", "bX", true, true},
        {"[!a]x", "Ax", false, true},
        {"\xe9", "\xc9", false, true},
        // The bytes every match must end with, checked first: after a
        // fork that may skip some of them, and of either case.
        {"a/**/", "a/", true},
        {"a/**/", "a/b/", true},
        {"a/**/", "a/b", false},
        {"**/x/", "x/", true},
        {"**/HULL.dds", "ships/hull.DDS", true, true},
        {"**/hull.DDS", "ships/hull.DDSX", false},
        {"*.DDS", "DDS", false},
    };
    // Every row is tried even after one has failed, and the message names the pattern and path,
    // since the row's number is not shown.
    for (const auto& c : cases) {
        EXPECT_EQ(gorv::pak::globMatch(c.pattern, c.path, c.ignoreCase), c.match)
            << c.pattern << " ~ " << c.path << (c.ignoreCase ? " (case ignored)" : "");
    }
}

// The second argument is four bytes as stored, padded with spaces or NULs; the first may leave the
// padding out, but not a letter: "TEX" is not "TEXT".
TEST(PakGlob, TagsMatchWithOrWithoutPadding)
{
    EXPECT_TRUE(gorv::pak::tagMatches("TEXT", "TEXT"));
    EXPECT_TRUE(gorv::pak::tagMatches("DDS", "DDS "));
    EXPECT_TRUE(gorv::pak::tagMatches("DDS ", "DDS "));
    // The length 4 keeps both NULs in the string; without it the text would end at "AB". The
    // temporary lives until the call has returned, so its pointer stays valid.
    EXPECT_TRUE(gorv::pak::tagMatches("AB", std::string("AB\0\0", 4).data()));
    EXPECT_FALSE(gorv::pak::tagMatches("TEX", "TEXT"));
    EXPECT_FALSE(gorv::pak::tagMatches("text", "TEXT"));
    EXPECT_FALSE(gorv::pak::tagMatches("", "TEXT"));
    EXPECT_TRUE(gorv::pak::tagMatches("dds", "DDS ", true));
    EXPECT_TRUE(gorv::pak::tagMatches("text", "TEXT", true));
}
