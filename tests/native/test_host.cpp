// Native tests of the runtime host: the platform layer, the folder searches and the host's start.
//
// Built twice more as a small runtime wrapper library (BRELMO_FAKE_WRAPPER): the start tests copy
// it into temporary runtime folders and start the host from it in forked processes, since the
// host exists once per process.

#ifdef BRELMO_FAKE_WRAPPER

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Every call is logged to standard error; results are chosen through environment variables.
namespace {

// An empty variable counts as unset, so the fallback applies. Base 0 lets strtol take hex as well
// as decimal: "0x80070002" parses to 2147942402 and the cast to int keeps its bits as -2147024894,
// the negative status the failed-start test needs. Text without digits gives 0, not the fallback.
int env_int(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? static_cast<int>(std::strtol(text, nullptr, 0)) : fallback;
}

int answer()
{
    return 42;
}

}  // namespace

// C linkage keeps the names unmangled, since the host looks these functions up by name at run
// time. The visibility attribute keeps them exported even when the library is built with hidden
// symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

// The default of 1 means the runtime was loaded. Setting FAKE_WRAP_LOAD_RESULT to 0 makes the
// host's start fail with "init coreclr wap" before it gets as far as the initialize call.
FAKE_EXPORT int coreclr_wrap_load(const char* coreclr_path)
{
    std::fprintf(stderr, "load %s\n", coreclr_path);
    return env_int("FAKE_WRAP_LOAD_RESULT", 1);
}

// Logs one header line with the property count, then one key=value line per property. The
// failed-start test relies on that '=' to leave the property lines out of its list of calls.
// Status 0 stands for success, and another value ends up in the host's error text.
FAKE_EXPORT int coreclr_wrap_initialize(const char* exe_path, const char* domain_name, int property_count,
                                        const char** keys, const char** values)
{
    std::fprintf(stderr, "initialize %s %s %d\n", exe_path, domain_name, property_count);
    for (int i = 0; i < property_count; ++i)
        std::fprintf(stderr, "%s=%s\n", keys[i], values[i]);
    return env_int("FAKE_WRAP_INIT_STATUS", 0);
}

// Knows the single method name "Answer". For other names it returns 0x1234, which the first-start
// report shows in decimal as missing=4660, and leaves *out as it was.
FAKE_EXPORT int coreclr_wrap_create_delegate(const char* assembly, const char* cls, const char* method, void** out)
{
    std::fprintf(stderr, "create_delegate %s %s %s\n", assembly, cls, method);
    if (std::strcmp(method, "Answer") != 0)
        return 0x1234;
    *out = reinterpret_cast<void*>(&answer);
    return 0;
}

#ifndef BRELMO_FAKE_WRAPPER_NO_SHUTDOWN
// The 7 has to reappear in the host's last trace line, ".NET Core host is down: 7", which shows
// that the result is passed on. A second build leaves this function out, so that the start fails
// on the missing symbol before it calls the wrapper at all.
FAKE_EXPORT int coreclr_wrap_shutdown()
{
    std::fprintf(stderr, "shutdown\n");
    return 7;
}
#endif

// Shows whether the library is unloaded before the process's exit handlers are done.
__attribute__((destructor)) static void on_unload()
{
    // The first-start test expects this line after "exit handlers done". If the host closed the
    // library during its own shutdown, the line would move up and the comparison would fail.
    std::fprintf(stderr, "unloaded\n");
}

// Asked when the host joins a wrapper that was already loaded. The first-start log holds no such
// call, because there the host creates the domain itself. The answer is what the host then reports
// as its domain state.
FAKE_EXPORT int coreclr_wrap_is_domain_initialized()
{
    std::fprintf(stderr, "is_domain_initialized\n");
    return env_int("FAKE_WRAP_DOMAIN", 1);
}

#else  // the test program

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dynamic_library.h"
#include "exceptions.h"
#include "host_environment.h"
#include "host_trace.h"
#include "netcore_version.h"
#include "netcore_version_parser.h"
#include "pal.h"

using namespace brelmo;

namespace {

const char WRAPPER[] = "libbrelmo.embed.coreclrwrap.so";

// ---------------------------------------------------------------------------------------------
// Files and folders

void remove_tree_at(int parent_fd, const char* name)
{
    // Without AT_REMOVEDIR this removes files, links and pipes and fails on a folder, so a failure
    // here leads on to the folder branch. Links are deleted themselves, not what they point to.
    if (::unlinkat(parent_fd, name, 0) == 0)
        return;
    // Opening a single name relative to the parent's descriptor keeps each path short, which is
    // what lets trees deeper than PATH_MAX be removed. O_NOFOLLOW keeps the removal from leaving
    // the tree through a link.
    int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    // On success the DIR owns fd, and closedir closes it. The explicit close below therefore
    // belongs to the failure branch alone; a second close after closedir could hit a descriptor
    // opened since.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    // The names are collected before anything is deleted, because it is unspecified what readdir
    // returns for a folder that changes while it is being read.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    // Recursion needs fd open, so closedir comes after this loop, and the folder itself goes last,
    // when it is empty. One descriptor stays open per level, about 22 for the deepest tree built
    // here.
    for (const std::string& child : names)
        remove_tree_at(fd, child.c_str());
    ::closedir(dir);
    ::unlinkat(parent_fd, name, AT_REMOVEDIR);
}

// A temporary folder, removed with its content (also trees deeper than PATH_MAX).
class TempDir {
public:
    // Creates the folder at once and throws when that fails, so a constructed object has a folder
    // to remove. An empty TMPDIR counts as unset and falls back to /tmp.
    TempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/brelmo_host_XXXXXX";
        // mkdtemp overwrites the six X characters in place, so it needs a writable,
        // null-terminated buffer rather than the constant text of the string.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = buffer.data();
    }
    // Runs in the parent test process. The forked children leave through std::exit, which destroys
    // no stack objects, so a child does not delete the folder that the parent is about to read.
    ~TempDir() { remove_tree_at(AT_FDCWD, m_path.c_str()); }
    // Two objects with the same path would remove the folder twice, the first time while the other
    // one still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

private:
    std::string m_path;
};

// Creates each missing level of an absolute path. Results of mkdir are ignored because the upper
// levels usually exist already; a real failure shows up later, when a file is written into the
// folder.
void make_dirs(const std::string& path)
{
    for (std::string::size_type pos = 1; pos != std::string::npos;) {
        // For "/a/b" the search from index 2 finds the second '/', which creates "/a". The next
        // search finds none, and substr with npos yields the whole path, so "/a/b" is created and
        // the loop ends.
        pos = path.find('/', pos + 1);
        ::mkdir(path.substr(0, pos).c_str(), 0755);
    }
}

// The parent folder must exist. A failed open leaves the stream in a failed state and the write
// keeps it there, so one check after the write covers both.
void write_file(const std::string& path, const std::string& content = "x")
{
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// A missing file reads as an empty string and raises nothing. The test of the overlong path
// depends on this: its child writes no report, and the report is expected to be "".
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies the content but not the permission bits, so a copy that is to be executed needs its own
// chmod. Loading a shared library needs no execute bit.
void copy_file(const std::string& from, const std::string& to)
{
    write_file(to, read_file(from));
}

// The sub-folder names of `folder` in the order the listing reports them.
std::vector<std::string> listed_folders(const std::string& folder)
{
    // The order is whatever the file system gives, so the tests read it at run time instead of
    // assuming one. A linked folder has the type DT_LNK and is left out here, as the search under
    // test must do too.
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_type == DT_DIR && std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// getline removes the '\n' but keeps a preceding '\r', which is why expected trace lines end in
// "\r" when they are compared line by line. A final newline does not add an empty last line.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// ---------------------------------------------------------------------------------------------
// Pure functions

TEST(PalPaths, PathGetDirectory)
{
    // The text after the last '/' is cut off, even when it is empty, so "/usr/bin/" gives
    // "/usr/bin". A '/' that is the first character stays, since the parent of "/python3" is the
    // root and not the empty string.
    const struct {
        const char* path;
        const char* directory;
    } cases[] = {
        {"/usr/bin/python3", "/usr/bin"},
        {"/python3", "/"},
        {"python3", ""},
        {"", ""},
        {"/", "/"},
        {"bin/python3", "bin"},
        {"/usr/bin/", "/usr/bin"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pal::path_get_directory(c.path), c.directory) << "path: '" << c.path << "'";
}

TEST(PalPaths, PathAppendAndBuildPath)
{
    // Appending to an empty path must add no separator. Otherwise a relative "libcoreclr.so" would
    // turn into "/libcoreclr.so", a file in the root folder.
    std::string path;
    pal::path_append(path, "libcoreclr.so");
    EXPECT_EQ(path, "libcoreclr.so");
    pal::path_append(path, "x");
    EXPECT_EQ(path, "libcoreclr.so/x");

    EXPECT_EQ(pal::build_path("", "libcoreclr.so"), "libcoreclr.so");
    EXPECT_EQ(pal::build_path("/opt/rt", "libcoreclr.so"), "/opt/rt/libcoreclr.so");
    EXPECT_EQ(pal::build_path("/opt", "rt", std::string("netcore3.1"), WRAPPER),
              std::string("/opt/rt/netcore3.1/") + WRAPPER);
}

TEST(PalText, Join)
{
    EXPECT_EQ(pal::join({}, ':'), "");
    EXPECT_EQ(pal::join({"a"}, ':'), "a");
    EXPECT_EQ(pal::join({"/a", "/b", "/c"}, ':'), "/a:/b:/c");
    // Empty and repeated parts are kept: three parts give two separators, hence "a::a". Leaving
    // out duplicates is up to whoever builds the list.
    EXPECT_EQ(pal::join({"a", "", "a"}, ':'), "a::a");
}

TEST(PalText, ToIntReadsLikeStrtol)
{
    // Leading blanks and a sign are accepted, reading stops at the first character that is no
    // digit, and text without a number gives 0. 4294967297 is 2^32 + 1, so its low 32 bits are 1.
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"1", 1}, {" 2", 2}, {"\t+3", 3}, {"3x", 3}, {"0", 0}, {"-1", -1}, {"x", 0}, {"", 0},
        {"007", 7}, {"2147483647", 2147483647}, {"4294967297", 1},  // cut to the low 32 bits
    };
    for (const auto& c : cases)
        EXPECT_EQ(pal::to_int(c.text), c.value) << "text: '" << c.text << "'";
}

TEST(PalText, ErrorStringWithStatusCode)
{
    // The status is printed as unsigned hex without padding: 255 becomes 0xff, and -1 becomes
    // 0xffffffff rather than a minus sign.
    const struct {
        int32_t status;
        const char* text;
    } cases[] = {
        {255, "s:0xff!"},
        {0, "s:0x0!"},
        {-1, "s:0xffffffff!"},
        {static_cast<int32_t>(0x80070002u), "s:0x80070002!"},
        {0x7fffffff, "s:0x7fffffff!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pal::to_error_string_with_status_code("s:", c.status, "!"), c.text) << c.status;
    // -2147467259 + 2^32 = 2147500037, which is 0x80004005. This is the form in which a failed
    // domain creation reaches the host's error text.
    EXPECT_EQ(pal::to_error_string_with_status_code("coreclr_initialize failed - status:", -2147467259, ""),
              "coreclr_initialize failed - status:0x80004005");
}

TEST(PalText, GetEnv)
{
    // The stale content shows that a failed lookup also clears the output. A variable set to ""
    // reports false just like an unset one, while blanks around a value are kept.
    std::string value = "stale";
    ::unsetenv("BRELMO_TEST_HOST_VAR");
    EXPECT_FALSE(pal::getenv("BRELMO_TEST_HOST_VAR", value));
    EXPECT_EQ(value, "");
    ::setenv("BRELMO_TEST_HOST_VAR", "", 1);
    EXPECT_FALSE(pal::getenv("BRELMO_TEST_HOST_VAR", value));
    ::setenv("BRELMO_TEST_HOST_VAR", " v ", 1);
    EXPECT_TRUE(pal::getenv("BRELMO_TEST_HOST_VAR", value));
    EXPECT_EQ(value, " v ");
    ::unsetenv("BRELMO_TEST_HOST_VAR");
}

TEST(NetcoreVersionParser, RuntimeFolderNames)
{
    // Leading zeros carry no meaning, so 6.01 is 6.1. The largest 32-bit value must still parse;
    // one more is covered by the out-of-range test below.
    const struct {
        const char* name;
        int32_t major;
        int32_t minor;
    } valid[] = {
        {"netcore3.1", 3, 1},       {"netcore10.0", 10, 0},         {"netcore6.01", 6, 1},
        {"netcore03.01", 3, 1},     {"netcore0.0", 0, 0},           {"netcore2147483647.2147483647", 2147483647, 2147483647},
    };
    for (const auto& c : valid) {
        NetcoreVersion version(-5, -5);
        EXPECT_TRUE(try_parse(c.name, version)) << c.name;
        EXPECT_EQ(version.major, c.major) << c.name;
        EXPECT_EQ(version.minor, c.minor) << c.name;
    }

    const char* invalid[] = {
        "netcore3", "netcore3.1.2", "netcore.1", "netcore3.", "netcore-3.1", "netcore 3.1", "NetCore3.1",
        "netcore3.1-preview", "netcore", "netcore.", "netcore+3.1", "netcore3.-1", "netcore3. 1", "xnetcore3.1", "",
    };
    // A rejected name must leave the output untouched. The start value (-5, -5) cannot come from a
    // parsed name, since signs are rejected, so a partial write would be noticed.
    for (const char* name : invalid) {
        NetcoreVersion version(-5, -5);
        EXPECT_FALSE(try_parse(name, version)) << "'" << name << "'";
        EXPECT_EQ(version, NetcoreVersion(-5, -5)) << "'" << name << "'";
    }
}

TEST(NetcoreVersionParser, NumberOutOfRangeThrowsStoi)
{
    // These names have the right form but a number too large for 32 bits: 2147483648 is one above
    // the maximum. They throw instead of returning false, and the exception passes through the
    // folder search up to the host's start.
    for (const char* name : {"netcore99999999999.0", "netcore3.2147483648", "netcore2147483648.0"}) {
        NetcoreVersion version;
        try {
            try_parse(name, version);
            ADD_FAILURE() << name << " did not throw";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "stoi") << name;
        }
    }
}

TEST(NetcoreVersion, OrdersNumerically)
{
    // Compared as text, "9.9" would rank above "10.0" and "3.10" below "3.9". The major number
    // decides first, so 10.0 is not below 9.99, and equal versions are not below each other.
    EXPECT_TRUE(NetcoreVersion(9, 9) < NetcoreVersion(10, 0));
    EXPECT_TRUE(NetcoreVersion(3, 1) < NetcoreVersion(3, 10));
    EXPECT_TRUE(NetcoreVersion(3, 9) < NetcoreVersion(4, 0));
    EXPECT_FALSE(NetcoreVersion(3, 1) < NetcoreVersion(3, 1));
    EXPECT_FALSE(NetcoreVersion(10, 0) < NetcoreVersion(9, 99));
}

TEST(HostErrors, HostExceptionCarriesCodeAndText)
{
    try {
        throw HostException(0x80004005u, "coreclr_initialize failed - status:0x80004005");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "coreclr_initialize failed - status:0x80004005");
        // The error is caught as std::exception and its code reached by a cast to BaseException,
        // so a general handler can still read the code without knowing HostException.
        const auto* base = dynamic_cast<const BaseException*>(&e);
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(base->error_code(), 0x80004005u);
    }
}

// The runtime folder is appended unless the very same string is in the list already, and an entry
// that is there keeps its place. The start therefore lists a runtime folder found among the
// assembly folders once.
TEST(HostEnvironmentFolders, CompleteAppFolders)
{
    const struct {
        std::vector<std::string> folders;
        const char* runtime;
        std::vector<std::string> expected;
    } cases[] = {
        {{}, "/rt", {"/rt"}},
        {{"/a"}, "/rt", {"/a", "/rt"}},
        {{"/a", "/rt", "/b"}, "/rt", {"/a", "/rt", "/b"}},
        {{"/rt/"}, "/rt", {"/rt/", "/rt"}},  // strings compare, not folders
    };
    for (const auto& c : cases) {
        std::vector<std::string> folders = c.folders;
        HostEnvironment::complete_app_folders(folders, c.runtime);
        EXPECT_EQ(folders, c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Folder searches

TEST(PalFiles, IsFileExistsWantsAReadableRegularFile)
{
    TempDir dir;
    write_file(dir / "file");
    make_dirs(dir / "folder");
    ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    // Held open so that a faulty open of the pipe for reading fails the test instead of blocking it.
    int fifo_fd = ::open((dir / "fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo_fd, 0);

    EXPECT_TRUE(pal::is_file_exists(dir / "file"));
    EXPECT_TRUE(pal::is_file_exists(dir / "link"));  // a link to a regular file is that file
    EXPECT_FALSE(pal::is_file_exists(dir / "folder"));
    EXPECT_FALSE(pal::is_file_exists(dir / "fifo"));
    ::close(fifo_fd);
    EXPECT_FALSE(pal::is_file_exists(dir / "missing"));
    // Root may read a file whatever its mode, so the case of the unreadable file would fail for
    // root and is skipped.
    if (::geteuid() != 0) {
        ::chmod((dir / "file").c_str(), 0);
        EXPECT_FALSE(pal::is_file_exists(dir / "file"));
    }
}

// One entry of a runtime root for the search tests.
enum class Entry { Empty, WithFile, LinkToFolderWithFile, WithFolderNamedLikeFile, PlainFile };

struct SearchCase {
    const char* title;
    std::vector<std::pair<const char*, Entry>> entries;
    const char* expected;  // sub-folder chosen, nullptr when none
};

// The ASSERT returns from this helper alone, not from the calling test, so a failed link is
// reported while the caller carries on with an incomplete layout.
void lay_out(const TempDir& root, const std::vector<std::pair<const char*, Entry>>& entries)
{
    for (const auto& e : entries) {
        std::string path = root / e.first;
        switch (e.second) {
        case Entry::Empty:
            make_dirs(path);
            break;
        case Entry::WithFile:
            make_dirs(path);
            write_file(path + "/" + WRAPPER);
            break;
        case Entry::LinkToFolderWithFile: {
            // The target lies inside the root, under "real", so the temporary folder removes it
            // too. "real" is no version name, so the search does not pick it and the link is the
            // sole way to the file.
            const std::string real = root / "real/" + e.first;
            make_dirs(real);
            write_file(real + "/" + WRAPPER);
            ASSERT_EQ(::symlink(real.c_str(), path.c_str()), 0);
            break;
        }
        case Entry::WithFolderNamedLikeFile:
            // A folder carries the wrapper's name here. A check for mere existence would accept
            // it, and the search would choose a runtime folder without a library.
            make_dirs(path + "/" + WRAPPER);
            break;
        case Entry::PlainFile:
            write_file(path);
            break;
        }
    }
}

TEST(PalSearch, GetMajorNetcorePath)
{
    const SearchCase cases[] = {
        {"highest holding the file wins, numerically",
         {{"netcore3.1", Entry::WithFile}, {"netcore10.0", Entry::Empty}, {"netcore9.9", Entry::WithFile}},
         "netcore9.9"},
        {"10.0 above 9.9", {{"netcore9.9", Entry::WithFile}, {"netcore10.0", Entry::WithFile}}, "netcore10.0"},
        {"minor compares numerically", {{"netcore3.9", Entry::WithFile}, {"netcore3.10", Entry::WithFile}}, "netcore3.10"},
        {"only the lower one holds the file", {{"netcore6.0", Entry::Empty}, {"netcore3.1", Entry::WithFile}}, "netcore3.1"},
        {"a linked folder is skipped",
         {{"netcore9.0", Entry::LinkToFolderWithFile}, {"netcore3.1", Entry::WithFile}},
         "netcore3.1"},
        {"a folder with the file's name is no file",
         {{"netcore8.0", Entry::WithFolderNamedLikeFile}, {"netcore2.0", Entry::WithFile}},
         "netcore2.0"},
        {"other names and plain files are ignored",
         {{"netcore7", Entry::WithFile}, {"NetCore9.0", Entry::WithFile}, {"netcore9.0-preview", Entry::WithFile},
          {"netcore5.0", Entry::PlainFile}, {"netcore1.0", Entry::WithFile}},
         "netcore1.0"},
        {"nothing holds the file", {{"netcore6.0", Entry::Empty}, {"netcore8.0", Entry::LinkToFolderWithFile}}, nullptr},
        {"empty root", {}, nullptr},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir root;
        lay_out(root, c.entries);
        // The root is tried with and without a trailing '/', since users may set either form. Both
        // must give the same result, without a doubled separator.
        for (const std::string& root_path : {root.path(), root.path() + "/"}) {
            // The marker text checks that a search without a result leaves the output alone, so a
            // caller can keep a default in it.
            std::string result = "unchanged";
            bool found = pal::get_major_netcore_path(root_path, WRAPPER, result);
            if (c.expected == nullptr) {
                EXPECT_FALSE(found) << root_path;
                EXPECT_EQ(result, "unchanged");
            } else {
                EXPECT_TRUE(found) << root_path;
                EXPECT_EQ(result, root / c.expected);  // a single '/' whatever the root ends with
            }
        }
    }
}

TEST(PalSearch, GetMajorNetcorePathEdges)
{
    std::string result = "unchanged";
    // A root that is missing or empty is an ordinary "not found", unlike the version number
    // further down, which throws.
    EXPECT_FALSE(pal::get_major_netcore_path("/nonexistent/brelmo/root", WRAPPER, result));
    EXPECT_FALSE(pal::get_major_netcore_path("", WRAPPER, result));
    EXPECT_EQ(result, "unchanged");

    // A version beyond 32 bits fails the search, whatever the other folders hold.
    TempDir root;
    // netcore3.1 alone would be a valid result, and the folder with the huge number does not even
    // hold the file. The search still throws, because names are parsed whether or not the folder
    // is usable.
    lay_out(root, {{"netcore3.1", Entry::WithFile}, {"netcore99999999999.0", Entry::Empty}});
    try {
        pal::get_major_netcore_path(root.path(), WRAPPER, result);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "stoi");
    }
    EXPECT_EQ(result, "unchanged");
}

TEST(PalSearch, GetAppFolders)
{
    TempDir root;
    // Of these entries "x:y" must be left out, because ':' separates the folders in the lists
    // given to the runtime. The plain file and the link below are left out as well, which leaves
    // A, B and ostravine, the three asserted further down.
    for (const char* name : {"A", "ostravine", "B", "x:y"})
        make_dirs(root / name);
    write_file(root / "file");
    ASSERT_EQ(::symlink((root / "A").c_str(), (root / "link").c_str()), 0);

    // Ordinary folders in the reverse of the listing's order, then ostravine.
    std::vector<std::string> expected;
    for (const std::string& name : listed_folders(root.path())) {
        if (name != "ostravine" && name != "x:y")
            expected.insert(expected.begin(), root / name);
    }
    expected.push_back(root / "ostravine");
    ASSERT_EQ(expected.size(), 3u);

    for (const std::string& folder : {root.path(), root.path() + "/"}) {
        std::vector<std::string> folders;
        pal::get_app_folders(folder, folders);
        EXPECT_EQ(folders, expected) << folder;
    }

    // A folder that cannot be listed adds nothing and keeps what the caller had; the entry "keep"
    // would reveal a list that was cleared.
    std::vector<std::string> untouched = {"keep"};
    pal::get_app_folders(root / "missing", untouched);
    EXPECT_EQ(untouched, std::vector<std::string>{"keep"});
}

TEST(PalSearch, GetAppFoldersOrderIsReversedListing)
{
    // With ostravine listed first and last among several, it still ends the list.
    TempDir root;
    // Several ordinary folders are needed for a reversed order to differ visibly from the listing,
    // and ostravine is created in the middle so that its place at the end cannot come from the
    // creation order.
    for (const char* name : {"C1", "C2", "ostravine", "C3", "C4", "C5"})
        make_dirs(root / name);
    std::vector<std::string> listed = listed_folders(root.path());
    std::vector<std::string> expected;
    for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
        if (*it != "ostravine")
            expected.push_back(root / *it);
    }
    expected.push_back(root / "ostravine");
    std::vector<std::string> folders;
    pal::get_app_folders(root.path(), folders);
    EXPECT_EQ(folders, expected);
}

// ---------------------------------------------------------------------------------------------
// The dynamic loader

TEST(DynamicLibraryTest, BareNamesAreNeverSearched)
{
    // libc is in every process: a probe or load by bare name would find it on the system path.
    pal::dll_t handle = reinterpret_cast<pal::dll_t>(1);
    EXPECT_FALSE(pal::get_module("libc.so.6", &handle));
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(pal::load_library("libc.so.6"), nullptr);
    try {
        // Where load_library returns null, DynamicLibrary::load throws, with the name of the
        // function as its whole text. The host's start reports that same text when the wrapper is
        // missing.
        DynamicLibrary::load("libc.so.6");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "DynamicLibrary::load");
    }
}

TEST(DynamicLibraryTest, LoadJoinMoveAndFree)
{
    TempDir dir;
    const std::string path = dir / WRAPPER;
    copy_file(BRELMO_FAKE_WRAPPER_PATH, path);
    pal::dll_t probe = nullptr;
    // The first-load flag checked below is meaningful only if this path is not loaded yet, so the
    // test stops here if it is.
    ASSERT_FALSE(pal::get_module(path, &probe));

    try {
        DynamicLibrary::load(dir / "missing.so");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "DynamicLibrary::load");
    }

    {
        DynamicLibrary first = DynamicLibrary::load(path);
        EXPECT_TRUE(first.is_first_load());
        ASSERT_NE(first.handle(), nullptr);
        EXPECT_NE(first.get_symbol("coreclr_wrap_initialize"), nullptr);

        // Loading a library again returns the handle it already has and adds a reference. Each of
        // the two objects therefore has its own reference to give back, and only the first one saw
        // the library enter the process.
        DynamicLibrary joined = DynamicLibrary::load(path);
        EXPECT_FALSE(joined.is_first_load());
        EXPECT_EQ(joined.handle(), first.handle());

        // Move assignment takes the handle and the first-load flag, not the can-free flag.
        DynamicLibrary target;
        // Set before the move to show that the flag belongs to the target: had the move copied it
        // from first, the free below would close the library.
        target.set_can_free(false);
        target = std::move(first);
        EXPECT_EQ(first.handle(), nullptr);
        // free reports whether there was a handle, not whether it was closed: false for the
        // emptied object here, true for the target that is barred from closing.
        EXPECT_FALSE(first.free());
        EXPECT_TRUE(target.is_first_load());
        EXPECT_TRUE(target.free());      // there is a handle, but it may not be closed
        EXPECT_NE(target.handle(), nullptr);

        EXPECT_TRUE(joined.free());
        EXPECT_EQ(joined.handle(), nullptr);
        EXPECT_TRUE(pal::get_module(path, &probe));  // target still holds it
        // A successful probe holds a reference of its own. Without this call the library would
        // stay loaded and the last check of the test would fail.
        pal::free_library(probe);
        // Lets the target's destructor close the last reference at the end of the scope.
        target.set_can_free(true);
    }
    // Every handle is closed now: the library has left the process.
    EXPECT_FALSE(pal::get_module(path, &probe));
}

// ---------------------------------------------------------------------------------------------
// The host's start, each in a process of its own

struct ChildRun {
    std::string out;     // standard output: the trace
    std::string err;     // standard error: the stand-in wrapper's call log
    std::string report;  // what the body returned
};

// Runs `body` in a forked process with the host's variables cleared, then lets that process exit
// normally, so the host's shutdown at exit runs and shows in the output.
ChildRun run_in_child(const TempDir& dir, const std::vector<std::pair<const char*, std::string>>& env,
                      const std::function<std::string()>& body)
{
    const std::string out = dir / "child.out", err = dir / "child.err", report = dir / "child.report";
    // Text still in the buffers would be copied by the fork and written twice, once by the child
    // into the files that are compared with the expected output.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        // The child inherits the environment of the test run. Clearing these names first makes the
        // result depend on env alone, whatever the user has set.
        for (const char* name : {"COREHOST_TRACE", "NETCORE_WRAPPER_NETCORE_DIR_brelmo",
                                 "NETCORE_WRAPPER_ASSEMBLY_DIR_brelmo", "FAKE_WRAP_LOAD_RESULT",
                                 "FAKE_WRAP_INIT_STATUS", "FAKE_WRAP_DOMAIN"})
            ::unsetenv(name);
        for (const auto& e : env)
            ::setenv(e.first, e.second.c_str(), 1);
        std::string text;
        // An exception that escaped here would reach the test framework inside the forked copy,
        // which could then carry on running tests as a second process.
        try {
            text = body();
        } catch (const std::exception& e) {
            text = std::string("uncaught: ") + e.what();
        }
        // Written before the exit, so the report holds the state seen by the body. What happens at
        // shutdown can be read from the two output files only.
        write_file(report, text);
        // std::exit runs exit handlers and the destructors of static objects, which is where the
        // host shuts down; _exit would skip that.
        std::exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A crashed child fails the test but does not end it. The files are still read, so the
    // comparisons that follow show how far the child came.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return ChildRun{read_file(out), read_file(err), read_file(report)};
}

// Flags are printed as 1 or 0, and the expected reports spell them that way. It also works on a
// host whose start failed, which is how the tests see the folders it kept.
std::string describe(const HostEnvironment& host)
{
    std::ostringstream out;
    out << "runtime=" << host.runtime_folder() << "\n"
        << "assemblies=" << host.assembly_folders() << "\n"
        << "first_load=" << host.is_first_load() << "\n"
        << "domain=" << host.is_domain_initialized() << "\n"
        << "started=" << host.is_started() << "\n";
    return out.str();
}

// The text of the host error thrown by one start attempt, or "started".
std::string start_outcome(bool* is_host_exception = nullptr, uint32_t* code = nullptr)
{
    try {
        HostEnvironment::instance("brelmo");
        return "started";
    } catch (const HostException& e) {
        // The HostException handler has to stand before the one for std::exception, its base, or
        // it would not be reached. Other errors leave both outputs alone, so the callers' initial
        // false and 0 mean "not a host error".
        if (is_host_exception != nullptr)
            *is_host_exception = true;
        if (code != nullptr)
            *code = e.error_code();
        return e.what();
    } catch (const std::exception& e) {
        return e.what();
    }
}

// The folder the host falls back to when a variable is unset or empty. A forked child runs the
// same executable, so the parent can compute the expected value.
std::string executable_folder()
{
    return pal::path_get_directory(pal::get_entry_point_exe());
}

// A runtime root holding netcore<version> folders with the stand-in wrapper and libcoreclr.so.
void add_runtime(const std::string& folder, const char* wrapper = BRELMO_FAKE_WRAPPER_PATH)
{
    make_dirs(folder);
    copy_file(wrapper, folder + "/" + WRAPPER);
    write_file(folder + "/libcoreclr.so");
}

TEST(HostStart, FirstStartTracesEveryStepAndShutsDownAtExit)
{
    TempDir dir;
    const std::string runtime = dir / "netcore/netcore3.1";
    add_runtime(runtime);
    // The higher version holds no wrapper, so the runtime must be found in netcore3.1.
    make_dirs(dir / "netcore/netcore6.0");
    for (const char* name : {"asm/A", "asm/ostravine", "asm/x:y"})
        make_dirs(dir / name);
    // The runtime folder comes last because it is appended to the assembly folders found. '/'
    // binds tighter than '+', so each folder is joined to the temporary path before the colons are
    // added.
    const std::string assemblies = dir / "asm/A" + ":" + dir / "asm/ostravine" + ":" + runtime;

    ChildRun run = run_in_child(dir, {{"COREHOST_TRACE", "1"},
                                      {"NETCORE_WRAPPER_NETCORE_DIR_brelmo", dir / "netcore"},
                                      {"NETCORE_WRAPPER_ASSEMBLY_DIR_brelmo", dir / "asm"}},
                                [] {
        // Registered before the host exists, so it runs after the host is destroyed.
        std::atexit([] { std::fprintf(stderr, "exit handlers done\n"); });
        HostEnvironment& host = HostEnvironment::instance("brelmo");
        std::ostringstream out;
        out << describe(host);
        // The instance must be the same with and without the name once the first call has created
        // it.
        out << "same=" << (&HostEnvironment::instance() == &host && &HostEnvironment::instance("brelmo") == &host)
            << "\n";
        void* fn = nullptr;
        out << "answer=" << host.try_create_delegate("Asm", "Cls", "Answer", &fn);
        out << " " << (fn != nullptr ? reinterpret_cast<int (*)()>(fn)() : -1) << "\n";
        out << "missing=" << host.try_create_delegate("Asm", "Cls", "Missing", &fn) << "\n";
        return out.str();
    });

    EXPECT_EQ(run.report, "runtime=" + runtime + "\nassemblies=" + assemblies +
                              "\nfirst_load=1\ndomain=1\nstarted=1\nsame=1\nanswer=0 42\nmissing=4660\n");
    // The whole output is compared, so a line that is added, dropped or moved fails the test. The
    // trace ends its lines with "\r\n".
    const std::string expected_trace =
        "CLR host tracing enabled\r\n"
        "Initializing .NET Core host...\r\n"
        "NETCORE_DIR: '" + runtime + "'\r\n"
        "Skipping assembly folder '" + dir / "asm/x:y" + "': its name holds ':'\r\n"
        "PRODUCT_ASSEMBLY_DIR: '" + assemblies + "'\r\n"
        "Loading: '" + runtime + "/" + WRAPPER + "'\r\n"
        "Try get module...\r\n"
        "No existed module...\r\n"
        "wrap dll loaded\r\n"
        "Loading2: '" + runtime + "/libcoreclr.so'\r\n"
        ".NET Core host ready.\r\n"
        "Creating default AppDomain...\r\n"
        "APP_PATH: '" + assemblies + "'\r\n"
        "APP_NI_PATHS: '" + assemblies + "'\r\n"
        "NATIVE_DLL_SEARCH_DIRECTORIES: '" + assemblies + "'\r\n"
        "Default AppDomain ready.\r\n"
        "Shutdowning .NET Core host...\r\n"
        ".NET Core host is down: 7\r\n";
    EXPECT_EQ(run.out, expected_trace);
    // The 5 in the initialize line counts the five properties listed after it. No
    // is_domain_initialized call appears, since a host that loaded the wrapper first creates the
    // domain itself.
    const std::vector<std::string> expected_calls = {
        "load " + runtime + "/libcoreclr.so",
        "initialize " + pal::get_entry_point_exe() + " BrelmoCLRHostDomain 5",
        "TRUSTED_PLATFORM_ASSEMBLIES=",
        "APP_PATHS=" + assemblies,
        "APP_NI_PATHS=" + assemblies,
        "NATIVE_DLL_SEARCH_DIRECTORIES=" + assemblies,
        "AppDomainCompatSwitch=UseLatestBehaviorWhenTFMNotSpecified",
        "create_delegate Asm Cls Answer",
        "create_delegate Asm Cls Missing",
        "shutdown",
        "exit handlers done",
        "unloaded",  // the wrapper stays loaded until the process ends
    };
    EXPECT_EQ(lines_of(run.err), expected_calls);
}

TEST(HostStart, FoldersFromTheEnvironment)
{
    // Each row: the layout below the temporary folder D, the variables, and the folders chosen.
    // "EXE" stands for the folder of the running executable.
    struct Row {
        const char* title;
        std::vector<const char*> runtimes;  // folders given the wrapper
        std::vector<const char*> folders;   // other folders
        const char* netcore_dir;            // nullptr: unset
        const char* assembly_dir;
        const char* runtime;                // expected
        const char* assemblies;
    };
    // In the second row "rt" is searched for assembly folders too. Its one sub-folder is the
    // runtime folder itself, so the expected list names it once instead of twice.
    const Row rows[] = {
        {"only the lower version holds the wrapper", {"rt/netcore3.1"}, {"rt/netcore6.0"}, "rt", nullptr,
         "rt/netcore3.1", "EXE:rt/netcore3.1"},
        {"an assembly folder that is the runtime folder is not repeated", {"rt/netcore3.1"}, {}, "rt", "rt",
         "rt/netcore3.1", "rt/netcore3.1"},
        {"no sub-folders: the runtime folder alone", {"rt/netcore3.1"}, {"asm"}, "rt", "asm", "rt/netcore3.1",
         "rt/netcore3.1"},
        {"an empty assembly variable counts as unset", {"rt/netcore3.1"}, {"asm/A"}, "rt", "", "rt/netcore3.1",
         "EXE:rt/netcore3.1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        TempDir dir;
        // Turns an expected list into real paths part by part. "EXE:rt/netcore3.1" becomes the
        // executable's folder, a colon, and rt/netcore3.1 below the temporary folder. Text without
        // a colon is a single part and returns on the first pass.
        auto expand = [&](const std::string& text) {
            std::string result;
            std::string::size_type start = 0;
            for (;;) {
                std::string::size_type colon = text.find(':', start);
                std::string part = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
                if (!result.empty())
                    result += ":";
                result += part == "EXE" ? executable_folder() : dir / part;
                if (colon == std::string::npos)
                    return result;
                start = colon + 1;
            }
        };
        for (const char* folder : row.runtimes)
            add_runtime(dir / folder);
        for (const char* folder : row.folders)
            make_dirs(dir / folder);
        std::vector<std::pair<const char*, std::string>> env;
        if (row.netcore_dir != nullptr)
            env.emplace_back("NETCORE_WRAPPER_NETCORE_DIR_brelmo", dir / row.netcore_dir);
        // nullptr leaves the variable unset, while "" sets it to an empty value. The two are kept
        // apart here so that the last row really tests the empty one.
        if (row.assembly_dir != nullptr)
            env.emplace_back("NETCORE_WRAPPER_ASSEMBLY_DIR_brelmo",
                             *row.assembly_dir != '\0' ? dir / row.assembly_dir : std::string());
        ChildRun run = run_in_child(dir, env, [] {
            std::string outcome = start_outcome();
            return outcome + "\n" + describe(HostEnvironment::instance());
        });
        EXPECT_EQ(run.report, "started\nruntime=" + expand(row.runtime) + "\nassemblies=" + expand(row.assemblies) +
                                  "\nfirst_load=1\ndomain=1\nstarted=1\n");
        EXPECT_EQ(run.out, "");  // tracing is off
    }
}

TEST(HostStart, WithoutARuntimeFolderTheExecutablesFolderIsUsed)
{
    // The executable's folder holds no wrapper, so the start fails there, with the folders kept.
    const std::string exe_folder = executable_folder();
    // With a wrapper beside the test program the fallback would start successfully and the
    // expected error would not occur, so this is checked before the runs.
    ASSERT_FALSE(pal::is_file_exists(exe_folder + "/" + WRAPPER));
    TempDir dir;
    make_dirs(dir / "rt/netcore6.0");
    const std::vector<std::pair<const char*, std::string>> envs[] = {
        {},
        {{"NETCORE_WRAPPER_NETCORE_DIR_brelmo", ""}},
        {{"NETCORE_WRAPPER_NETCORE_DIR_brelmo", dir / "rt"}},  // set, but nothing there holds the wrapper
    };
    for (const auto& env : envs) {
        ChildRun run = run_in_child(dir, env, [] {
            std::string outcome = start_outcome();
            return outcome + "\n" + describe(HostEnvironment::instance());
        });
        // Runtime folder and default assembly folder are the same string here, so the assembly
        // list holds it once. first_load=0 shows that no library was loaded.
        EXPECT_EQ(run.report, "DynamicLibrary::load\nruntime=" + exe_folder + "\nassemblies=" + exe_folder +
                                  "\nfirst_load=0\ndomain=0\nstarted=0\n");
    }
}

TEST(HostStart, AFailedStartIsNeverRetried)
{
    struct Row {
        const char* title;
        const char* wrapper;
        std::vector<std::pair<const char*, std::string>> env;
        std::vector<const char*> extra_folders;
        const char* error;
        bool host_exception;
        std::vector<std::string> calls;  // the wrapper functions called, in order
    };
    // In the first and last rows the start fails before a wrapper function is called, so their
    // call lists are empty. Of the four errors only the failed domain creation is a HostException
    // with a code.
    const Row rows[] = {
        {"runtime folder number beyond 32 bits", BRELMO_FAKE_WRAPPER_PATH, {}, {"netcore99999999999.0"}, "stoi",
         false, {}},
        {"runtime not loaded", BRELMO_FAKE_WRAPPER_PATH, {{"FAKE_WRAP_LOAD_RESULT", "0"}}, {}, "init coreclr wap",
         false, {"load"}},
        {"default domain not created", BRELMO_FAKE_WRAPPER_PATH, {{"FAKE_WRAP_INIT_STATUS", "0x80070002"}}, {},
         "coreclr_initialize failed - status:0x80070002", true, {"load", "initialize"}},
        {"a wrapper function missing", BRELMO_FAKE_WRAPPER_NO_SHUTDOWN_PATH, {}, {},
         "No such symbol: coreclr_wrap_shutdown", false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        TempDir dir;
        add_runtime(dir / "netcore/netcore3.1", row.wrapper);
        for (const char* folder : row.extra_folders)
            make_dirs(dir / "netcore/" + folder);
        auto env = row.env;
        env.emplace_back("NETCORE_WRAPPER_NETCORE_DIR_brelmo", dir / "netcore");
        env.emplace_back("COREHOST_TRACE", "1");
        ChildRun run = run_in_child(dir, env, [] {
            bool host_exception = false;
            uint32_t code = 0;
            std::ostringstream out;
            out << start_outcome(&host_exception, &code) << "\n" << host_exception << " " << std::hex << code << "\n";
            // The marker goes to both streams, as the trace is on standard output and the
            // wrapper's log on standard error. What follows it belongs to the second attempt or to
            // the exit.
            std::printf("-- again\r\n");
            std::fflush(stdout);
            std::fprintf(stderr, "-- again\n");
            // The second attempt must report the first one's error again, without any new trace or
            // wrapper call.
            out << start_outcome() << "\n";
            HostEnvironment& host = HostEnvironment::instance();
            void* fn = nullptr;
            // std::hex from the error code is still in force on this stream, and the expected text
            // has this number in decimal. fn must still be null, as no delegate was created.
            out << "delegate=" << std::dec << host.try_create_delegate("Asm", "Cls", "Answer", &fn) << " "
                << (fn == nullptr) << "\n";
            out << "shutdown=" << host.try_shutdown_default_app_domain() << "\n";
            out << "started=" << host.is_started() << "\n";
            std::printf("-- exit\r\n");
            return out.str();
        });
        std::ostringstream expected;
        expected << row.error << "\n" << row.host_exception << " " << (row.host_exception ? "80070002" : "0") << "\n"
                 << row.error << "\n"
                 << "delegate=" << HostEnvironment::not_started_error << " 1\n"
                 << "shutdown=-1\nstarted=0\n";
        EXPECT_EQ(run.report, expected.str());

        // The wrapper saw the first attempt only: no call after it, no shutdown at exit.
        std::vector<std::string> calls;
        bool again = false;
        // Reduces the log to function names by cutting each line at its first blank: "load
        // /x/libcoreclr.so" becomes "load". A call made after the marker would show up as "after:
        // load" and match no expected list.
        for (const std::string& line : lines_of(run.err)) {
            if (line == "-- again")
                again = true;
            else if (line.find('=') == std::string::npos && line != "unloaded")  // property lines aside
                calls.push_back((again ? "after: " : "") + line.substr(0, line.find(' ')));
        }
        EXPECT_EQ(calls, row.calls);

        // Nothing is traced after the first attempt, at exit neither.
        const std::string tail = "-- again\r\n-- exit\r\n";
        ASSERT_GE(run.out.size(), tail.size());
        EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
        // Equal first and last positions mean that the text does not occur twice. Both would also
        // be equal if it were absent, so the next line checks that it is there.
        EXPECT_EQ(run.out.find("Initializing .NET Core host..."), run.out.rfind("Initializing .NET Core host..."));
        EXPECT_NE(run.out.find("Initializing .NET Core host..."), std::string::npos);
    }
}

TEST(HostStart, JoinsAWrapperAlreadyInTheProcess)
{
    // The start succeeds for either answer. With "0" the host merely reports that there is no
    // default domain, and does not create one.
    for (const char* domain : {"1", "0"}) {
        SCOPED_TRACE(domain);
        TempDir dir;
        const std::string runtime = dir / "netcore/netcore3.1";
        add_runtime(runtime);
        const std::string wrapper = runtime + "/" + WRAPPER;
        ChildRun run = run_in_child(dir, {{"COREHOST_TRACE", "1"},
                                          {"NETCORE_WRAPPER_NETCORE_DIR_brelmo", dir / "netcore"},
                                          {"FAKE_WRAP_DOMAIN", domain}},
                                    [&wrapper] {
            // Another module of the family loaded the wrapper from the same path.
            if (::dlopen(wrapper.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr)
                return std::string("dlopen failed");
            // The body's handle is not closed, so the wrapper stays in the process until exit,
            // whatever the host does with its own.
            std::string outcome = start_outcome();
            return outcome + "\n" + describe(HostEnvironment::instance());
        });
        EXPECT_EQ(run.report, "started\nruntime=" + runtime + "\nassemblies=" + executable_folder() + ":" + runtime +
                                  "\nfirst_load=0\ndomain=" + domain + "\nstarted=1\n");
        std::vector<std::string> trace = lines_of(run.out);
        const std::vector<std::string> tail = {"Try get module...\r", "Using existed module...\r",
                                               "wrap dll loaded\r", ".NET Core host ready.\r"};
        // Checked first because trace.end() minus the size would be out of range for a shorter
        // trace. Since these are the last four lines, nothing was traced at exit either.
        ASSERT_GE(trace.size(), tail.size());
        EXPECT_EQ(std::vector<std::string>(trace.end() - tail.size(), trace.end()), tail);
        // Neither the runtime load nor the domain creation, and no shutdown at exit.
        EXPECT_EQ(run.err, "is_domain_initialized\nunloaded\n");
    }
}

TEST(HostStart, TracingSwitch)
{
    // A value above zero turns tracing on. Text without a number reads as 0 and " 2" as 2, in line
    // with the cases of the to_int test.
    const struct {
        const char* value;  // nullptr: unset
        bool on;
    } cases[] = {
        {"1", true}, {" 2", true}, {"3x", true}, {"0", false}, {"-1", false}, {"x", false}, {"", false}, {nullptr, false},
    };
    // One folder serves all runs, because each child truncates its output files and overwrites the
    // report.
    TempDir dir;
    for (const auto& c : cases) {
        std::vector<std::pair<const char*, std::string>> env;
        if (c.value != nullptr)
            env.emplace_back("COREHOST_TRACE", c.value);
        ChildRun run = run_in_child(dir, env, [] {
            trace::initialize();
            trace::info("info %d", 1);
            trace::verbose("verbose %s", "2");
            return std::string(trace::is_enabled() ? "on" : "off");
        });
        EXPECT_EQ(run.report, c.on ? "on" : "off") << (c.value ? c.value : "unset");
        EXPECT_EQ(run.out, c.on ? "CLR host tracing enabled\r\ninfo 1\r\nverbose 2\r\n" : "")
            << (c.value ? c.value : "unset");
    }
}

TEST(HostStart, ExecutablePathTooLongIsAHostError)
{
    // Run a copy of this program from a folder whose path fills the link buffer (4095 bytes) or
    // is longer than any path the link can give.
    for (size_t length : {size_t(4095), size_t(4400)}) {
        SCOPED_TRACE(length);
        TempDir dir;
        ChildRun run = run_in_child(dir, {}, [&dir, length] {
            const char name[] = "test_host_copy";
            if (::chdir(dir.path().c_str()) != 0)
                return std::string("chdir failed");
            // The characters left for the folder names, one '/' counted with each. With a
            // temporary path of 23 characters and the 14 of the file name, 4095 - 23 - 14 - 1 =
            // 4057.
            size_t remaining = length - dir.path().size() - (sizeof(name) - 1) - 1;
            while (remaining > 0) {
                size_t n = std::min<size_t>(200, remaining - 1);
                // A remainder of 1 would leave room for a '/' but not for a name. With 202 left, n
                // drops from 200 to 199, which leaves 2: one letter and its '/'.
                if (remaining - (n + 1) == 1)
                    --n;
                const std::string component(n, 'd');
                // Each level is created and entered by its own short name, since the system
                // refuses a path longer than PATH_MAX in a single call.
                if (::mkdir(component.c_str(), 0755) != 0 || ::chdir(component.c_str()) != 0)
                    return std::string("mkdir failed");
                remaining -= n + 1;
            }
            copy_file("/proc/self/exe", name);
            ::chmod(name, 0755);
            // Started through a descriptor from a short working folder: the test framework
            // itself needs a working folder it can name.
            int fd = ::open(name, O_RDONLY);
            if (fd < 0 || ::chdir(dir.path().c_str()) != 0)
                return std::string("open failed");
            char* const args[] = {const_cast<char*>(name), const_cast<char*>("--report-start"), nullptr};
            // Replacing the program discards its stdio buffers, so pending output has to be
            // written first.
            std::fflush(stdout);
            ::fexecve(fd, args, environ);
            // Reached only when the exec fails. On success the new program takes over the process
            // together with its redirected output, and the report, written after the body returns,
            // does not come into being.
            return std::string("exec failed");
        });
        EXPECT_EQ(run.out, "Cannot determine the path of the running executable\n");
        EXPECT_EQ(run.report, "");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Used by the test above: start the host and print the outcome.
    if (argc == 2 && std::strcmp(argv[1], "--report-start") == 0) {
        // The argument is handled before the test framework starts, so this line is the program's
        // whole output. The exit code is 0 even when the start failed, because run_in_child treats
        // another code as a broken child.
        std::printf("%s\n", start_outcome().c_str());
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#endif
