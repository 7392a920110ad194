#include "app/dotenv.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>

#include <unistd.h>

namespace tarnwick::app {
namespace {

using Assignments = std::vector<std::pair<std::string, std::string>>;

Assignments parse(std::string_view text, std::map<std::string, std::string, std::less<>> env = {}) {
    return parse_dotenv(text, [&env](std::string_view name) -> std::optional<std::string> {
        if (auto it = env.find(name); it != env.end()) return it->second;
        return std::nullopt;
    });
}

struct Case {
    const char* name;
    std::string_view text;
    Assignments expected;
};

TEST(ParseDotenv, Values) {
    const Case cases[] = {
        {"plain", "A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
        {"no final newline", "A=1", {{"A", "1"}}},
        {"export prefix", "export A=1\nexport\tB=2", {{"A", "1"}, {"B", "2"}}},
        {"names with dots and digits", "a.b_2=x\n_X=y", {{"a.b_2", "x"}, {"_X", "y"}}},
        {"a variable named export", "export=1", {{"export", "1"}}},
        {"blanks around = and value", "  A \t=  spaced out \t\n", {{"A", "spaced out"}}},
        {"empty values", "A=\nB=  \nC=''\nD=\"\"", {{"A", ""}, {"B", ""}, {"C", ""}, {"D", ""}}},
        {"comments and blank lines", "# c\n\n   # indented\n\t\nA=1\n#B=2\n", {{"A", "1"}}},
        {"inline comment needs a blank", "A=x #c\nB=x#c\nC=#c\nD= #c", {{"A", "x"}, {"B", "x#c"}, {"C", "#c"}, {"D", ""}}},
        {"value with = and quotes inside", "A=a=b\"c'd", {{"A", "a=b\"c'd"}}},
        {"single quotes are literal", R"(A='x #y $HOME \n "q"')", {{"A", R"(x #y $HOME \n "q")"}}},
        {"double quote escapes", R"(A="1\n2\r3\t4\"5\\6\$7\'8")", {{"A", "1\n2\r3\t4\"5\\6$7'8"}}},
        {"unknown escape kept", R"(A="\a\x")", {{"A", R"(\a\x)"}}},
        {"quoted keeps blanks and #", "A=\"  x # y  \"", {{"A", "  x # y  "}}},
        {"comment after quote", "A=\"x\" # c\nB='y'#c", {{"A", "x"}, {"B", "y"}}},
        {"double quotes span lines", "A=\"one\ntwo\"\nB=3", {{"A", "one\ntwo"}, {"B", "3"}}},
        {"single quotes span lines", "A='one\ntwo'\nB=3", {{"A", "one\ntwo"}, {"B", "3"}}},
        {"CRLF line ends", "A=1\r\nB=\"x\"\r\nC='p\r\nq'\r\n", {{"A", "1"}, {"B", "x"}, {"C", "p\nq"}}},
        {"BOM skipped", "\xEF\xBB\xBF" "A=1", {{"A", "1"}}},
        {"BOM only at the start", "A=\xEF\xBB\xBF", {{"A", "\xEF\xBB\xBF"}}},
        {"later duplicate still listed", "A=1\nA=2", {{"A", "1"}, {"A", "2"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.text), c.expected) << c.name;
    }
}

TEST(ParseDotenv, Expansion) {
    const std::map<std::string, std::string, std::less<>> env{{"HOME", "/home/u"}, {"A.B", "dotted"}};
    const Case cases[] = {
        {"bare and braced", "X=$HOME/a\nY=${HOME}b", {{"X", "/home/u/a"}, {"Y", "/home/ub"}}},
        {"in double quotes", "X=\"$HOME ${HOME}\"", {{"X", "/home/u /home/u"}}},
        {"not in single quotes", "X='$HOME'", {{"X", "$HOME"}}},
        {"escaped dollar", R"(X="\$HOME")", {{"X", "$HOME"}}},
        {"unknown is empty", "X=a${NOPE}b$NOPE", {{"X", "ab"}}},
        {"bare name stops at a dot", "X=$HOME.x", {{"X", "/home/u.x"}}},
        {"braced name may hold a dot", "X=${A.B}", {{"X", "dotted"}}},
        {"lone and malformed $ are literal", "X=$ $1 ${ ${1} ${HOME", {{"X", "$ $1 ${ ${1} ${HOME"}}},
        {"trailing $", "X=\"a$\"", {{"X", "a$"}}},
        {"earlier assignment", "A=1\nB=${A}2", {{"A", "1"}, {"B", "12"}}},
        {"first assignment of a name counts", "A=1\nA=2\nB=$A", {{"A", "1"}, {"A", "2"}, {"B", "1"}}},
        {"environment beats earlier assignment", "HOME=/x\nB=$HOME", {{"HOME", "/x"}, {"B", "/home/u"}}},
        {"later assignment not yet visible", "B=$C\nC=1", {{"B", ""}, {"C", "1"}}},
        {"expansion is not recursive", "A=$$B\nC=$A", {{"A", "$"}, {"C", "$"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.text, env), c.expected) << c.name;
    }
}

TEST(ParseDotenv, StopsAtFirstBadLine) {
    const Case cases[] = {
        {"not an assignment", "A=1\nJUST_A_NAME\nB=2", {{"A", "1"}}},
        {"name starting with a digit", "A=1\n1X=2\nB=3", {{"A", "1"}}},
        {"blank inside the name", "A=1\nX Y=2", {{"A", "1"}}},
        {"missing name", "A=1\n=2", {{"A", "1"}}},
        {"unterminated double quote", "A=1\nB=\"open\nC=3\n", {{"A", "1"}}},
        {"unterminated single quote", "A=1\nB='open", {{"A", "1"}}},
        {"backslash at the very end", "A=1\nB=\"x\\", {{"A", "1"}}},
        {"text after closing quote", "A=1\nB=\"x\"y\nC=3", {{"A", "1"}}},
        {"export without assignment", "A=1\nexport B\nC=3", {{"A", "1"}}},
        {"bad first line", "%%%\nA=1", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.text), c.expected) << c.name;
    }
}

// Whatever the bytes: every name returned is a well-formed name, and
// parsing ends at the first line that is not an assignment: nothing after
// such a line is ever read.
TEST(ParseDotenv, ArbitraryBytesGiveNamesAndStopAtTheFirstBadLine) {
    std::mt19937 rng(1234);
    using namespace std::string_literals;
    const std::string alphabet = "AB_=$.{}\"'\\# \t\r\n\xEF\xBB\xBF\x00\xFFx"s;
    const std::regex name("[A-Za-z_][A-Za-z0-9_.]*");
    for (int round = 0; round < 2000; ++round) {
        std::string text(rng() % 64, '\0');
        for (char& c : text) c = alphabet[rng() % alphabet.size()];
        const Assignments got = parse(text, {{"A", "a"}});
        for (const auto& [n, v] : got) EXPECT_TRUE(std::regex_match(n, name)) << "'" << n << "' from '" << text << "'";
        // A lone CR before the added line break would make one line break of two.
        if (!text.ends_with('\r')) {
            EXPECT_EQ(parse(text + "\n= not an assignment\nLATER=1\n", {{"A", "a"}}), got) << "'" << text << "'";
        }
    }
}

// load_dotenv works on the real working directory and environment; each test
// uses its own directory and variable names.
class LoadDotenv : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd_ = std::filesystem::current_path();
        root_ = std::filesystem::temp_directory_path() /
                ("tarnwick-dotenv-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "a" / "b");
    }
    void TearDown() override {
        std::filesystem::current_path(old_cwd_);
        std::filesystem::remove_all(root_);
        for (const char* v : {"TW_DOTENV_A", "TW_DOTENV_B", "TW_DOTENV_C", "TW_DOTENV_D"}) ::unsetenv(v);
    }
    void write(const std::filesystem::path& file, std::string_view text) {
        std::ofstream(file, std::ios::binary) << text;
    }
    static std::optional<std::string> env(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }

    std::filesystem::path old_cwd_;
    std::filesystem::path root_;
};

TEST_F(LoadDotenv, NearestFileWinsAndEnvironmentIsKept) {
    write(root_ / ".env", "TW_DOTENV_C=from-root\n");
    write(root_ / "a" / ".env",
          "TW_DOTENV_A=from-file\n"
          "TW_DOTENV_B=file-b\n"
          "TW_DOTENV_D=${TW_DOTENV_A}+${TW_DOTENV_B}\n"
          "TW_DOTENV_A=second\n");
    ::setenv("TW_DOTENV_B", "from-env", 1);
    std::filesystem::current_path(root_ / "a" / "b");

    load_dotenv();

    EXPECT_EQ(env("TW_DOTENV_A"), "from-file");  // a later line does not overwrite
    EXPECT_EQ(env("TW_DOTENV_B"), "from-env");
    EXPECT_EQ(env("TW_DOTENV_D"), "from-file+from-env");
    EXPECT_EQ(env("TW_DOTENV_C"), std::nullopt);  // only the first file found is read
}

TEST_F(LoadDotenv, BadLineKeepsWhatCameBefore) {
    write(root_ / ".env", "TW_DOTENV_A=1\nnot an assignment\nTW_DOTENV_B=2\n");
    std::filesystem::current_path(root_);
    load_dotenv();
    EXPECT_EQ(env("TW_DOTENV_A"), "1");
    EXPECT_EQ(env("TW_DOTENV_B"), std::nullopt);
}

TEST_F(LoadDotenv, DirectoryNamedDotenvIsSkipped) {
    std::filesystem::create_directories(root_ / "a" / ".env");
    write(root_ / ".env", "TW_DOTENV_A=root\n");
    std::filesystem::current_path(root_ / "a");
    load_dotenv();
    EXPECT_EQ(env("TW_DOTENV_A"), "root");
}

TEST_F(LoadDotenv, UnreadableFileIsIgnored) {
    write(root_ / ".env", "TW_DOTENV_A=1\n");
    std::filesystem::permissions(root_ / ".env", std::filesystem::perms::none);
    std::filesystem::current_path(root_);
    EXPECT_NO_THROW(load_dotenv());
    if (::geteuid() != 0) {
        EXPECT_EQ(env("TW_DOTENV_A"), std::nullopt);
    }
}

}  // namespace
}  // namespace tarnwick::app
