// Unit tests of the entry selection (pak/names/Glob.h).
#include <gtest/gtest.h>

#include <string>

#include "pak/names/Glob.h"

TEST(PakGlob, PatternTable)
{
    struct Case {
        const char* pattern;
        const char* path;
        bool match;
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
        {"[ab]", "[ab]", true},
        {"\xe9*", "\xe9t\xe9", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gorv::pak::globMatch(c.pattern, c.path), c.match) << c.pattern << " ~ " << c.path;
}

TEST(PakGlob, TagsMatchWithOrWithoutPadding)
{
    EXPECT_TRUE(gorv::pak::tagMatches("TEXT", "TEXT"));
    EXPECT_TRUE(gorv::pak::tagMatches("DDS", "DDS "));
    EXPECT_TRUE(gorv::pak::tagMatches("DDS ", "DDS "));
    EXPECT_TRUE(gorv::pak::tagMatches("AB", std::string("AB\0\0", 4).data()));
    EXPECT_FALSE(gorv::pak::tagMatches("TEX", "TEXT"));
    EXPECT_FALSE(gorv::pak::tagMatches("text", "TEXT"));
    EXPECT_FALSE(gorv::pak::tagMatches("", "TEXT"));
}
