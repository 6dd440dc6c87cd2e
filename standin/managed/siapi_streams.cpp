// Brelmo.Kestro.Interop.SiApiStream: the stand-in's managed streams (over memory, over a file,
// and over a Python binary file driven through the raw file callbacks) and their entry points.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "classes.h"
#include "siapi_types.h"

namespace standin {
namespace siapi {

namespace {

void not_supported(const char* what)
{
    raise_managed("System.NotSupportedException", std::string("Stream does not support ") + what + ".");
}

void io_error(const std::string& message)
{
    raise_managed("System.IO.IOException", message);
}

struct StreamBase : Object {
    using Object::Object;
    void dispose() override
    {
        ++g_disposals;
        close();
    }
    virtual int32_t can_read() = 0;
    virtual int32_t can_seek() = 0;
    virtual int32_t can_write() = 0;
    virtual int64_t length() = 0;
    virtual int64_t position() = 0;
    virtual int32_t read(void* dst, int32_t count) = 0;
    virtual void write(const void* src, int32_t count) = 0;
    virtual int64_t seek(int64_t offset, int32_t origin) = 0;
    virtual int64_t set_length(int64_t length) = 0;
    virtual void flush() {}
    virtual void close() { closed = true; }
    bool closed = false;
    bool failed = false;   // a Python file's read or write raised (the Python error is pending)
};

// Flags of a memory stream.
enum MemoryFlags { kNoSeek = 1, kNoWrite = 2, kNoRead = 4, kShortReads = 8 };

struct MemoryStream : StreamBase {
    MemoryStream(std::vector<unsigned char> initial, int f)
        : StreamBase("System.IO.MemoryStream"), data(std::move(initial)), flags(f) {}
    int32_t can_read() override { return !closed && !(flags & kNoRead); }
    int32_t can_seek() override { return !closed && !(flags & kNoSeek); }
    int32_t can_write() override { return !closed && !(flags & kNoWrite); }
    int64_t length() override { return static_cast<int64_t>(data.size()); }
    int64_t position() override { return pos; }
    int32_t read(void* dst, int32_t count) override
    {
        if (flags & kNoRead)
            return not_supported("reading"), 0;
        int64_t left = static_cast<int64_t>(data.size()) - pos;
        int32_t n = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(left, count)));
        if (flags & kShortReads)
            n = std::min(n, 3);
        if (n > 0)
            std::memcpy(dst, data.data() + pos, static_cast<size_t>(n));
        pos += n;
        return n;
    }
    void write(const void* src, int32_t count) override
    {
        if (flags & kNoWrite)
            return not_supported("writing");
        if (static_cast<int64_t>(data.size()) < pos + count)
            data.resize(static_cast<size_t>(pos + count));
        if (count > 0)
            std::memcpy(data.data() + pos, src, static_cast<size_t>(count));
        pos += count;
    }
    int64_t seek(int64_t offset, int32_t origin) override
    {
        if (flags & kNoSeek)
            return not_supported("seeking"), -1;
        int64_t base = origin == 0 ? 0 : origin == 1 ? pos : static_cast<int64_t>(data.size());
        if (base + offset < 0) {
            io_error("An attempt was made to move the position before the beginning of the stream.");
            return -1;
        }
        return pos = base + offset;
    }
    int64_t set_length(int64_t length) override
    {
        if ((flags & kNoSeek) || (flags & kNoWrite))
            return not_supported("writing and seeking"), -1;
        data.resize(static_cast<size_t>(length));
        pos = std::min(pos, length);
        return length;
    }
    std::vector<unsigned char> data;
    int64_t pos = 0;
    int flags;
};

struct FileStream : StreamBase {
    explicit FileStream(int descriptor) : StreamBase("System.IO.FileStream"), fd(descriptor) {}
    ~FileStream() override { close(); }
    int32_t can_read() override { return !closed; }
    int32_t can_seek() override { return !closed; }
    int32_t can_write() override { return !closed; }
    int64_t length() override
    {
        off_t here = lseek(fd, 0, SEEK_CUR), end = lseek(fd, 0, SEEK_END);
        lseek(fd, here, SEEK_SET);
        return end;
    }
    int64_t position() override { return lseek(fd, 0, SEEK_CUR); }
    int32_t read(void* dst, int32_t count) override
    {
        ssize_t n = ::read(fd, dst, static_cast<size_t>(count));
        if (n < 0)
            io_error(std::strerror(errno));
        return static_cast<int32_t>(n);
    }
    void write(const void* src, int32_t count) override
    {
        if (::write(fd, src, static_cast<size_t>(count)) != count)
            io_error(std::strerror(errno));
    }
    int64_t seek(int64_t offset, int32_t origin) override
    {
        off_t r = lseek(fd, offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
        if (r < 0)
            io_error(std::strerror(errno));
        return r;
    }
    int64_t set_length(int64_t length) override
    {
        if (ftruncate(fd, length) < 0)
            io_error(std::strerror(errno));
        return length;
    }
    void flush() override { fsync(fd); }
    void close() override
    {
        if (!closed)
            ::close(fd);
        closed = true;
    }
    int fd;
};

// A managed stream over a Python binary file: every operation goes through the raw file
// callbacks; a failure there leaves its Python error pending, which is what managed code reports.
struct PyFileStream : StreamBase {
    explicit PyFileStream(py_object* f) : StreamBase("Brelmo.Testing.PyFileStream"), file(f) { py_incref(file); }
    ~PyFileStream() override { py_decref(file); }
    template <typename R, typename... A>
    R raw(int index, A... args)
    {
        return entry<R (*)(py_object*, A...)>(kRawIo, index)(file, args...);
    }
    int32_t can_read() override { return raw<int32_t>(7) == 1; }
    int32_t can_write() override { return raw<int32_t>(8) == 1; }
    int32_t can_seek() override { return raw<int32_t>(9) == 1; }
    int64_t length() override
    {
        int64_t n = raw<int64_t>(11);
        if (n == -2)
            not_supported("seeking");
        if (n == -3)
            raise_managed("System.ObjectDisposedException", "Cannot access a closed file.");
        return n;
    }
    int64_t position() override { return raw<int64_t>(10); }
    int32_t read(void* dst, int32_t count) override
    {
        int32_t n = raw<int32_t>(2, dst, count);
        failed = failed || n < 0;
        return n;
    }
    void write(const void* src, int32_t count) override
    {
        const char* p = static_cast<const char*>(src);
        while (count > 0) {
            int32_t n = raw<int32_t>(0, static_cast<const void*>(p), count);
            if (n < 0) {
                failed = true;
                return;
            }
            if (n == 0)
                return io_error("The file accepted no bytes.");
            p += n;
            count -= n;
        }
    }
    int64_t seek(int64_t offset, int32_t origin) override { return raw<int64_t>(4, offset, origin); }
    int64_t set_length(int64_t) override { return not_supported("setting the length"), -1; }
    void flush() override { raw<int32_t>(5); }
    void close() override
    {
        // Marked first: the file's own close may close this stream again.
        bool was_closed = closed;
        closed = true;
        if (!was_closed)
            raw<void>(6);
    }
    py_object* file;
};

// The open stream of a handle, held for the call (the raw file callbacks run Python code, which
// may let the handle go); null after reporting a stale handle or a closed stream.
std::shared_ptr<StreamBase> open_stream(handle h)
{
    auto s = std::dynamic_pointer_cast<StreamBase>(resolve(h));
    if (!s)
        raise_managed("System.NullReferenceException", "Object reference not set to an instance of an object.");
    else if (s->closed)
        raise_managed("System.ObjectDisposedException", "Cannot access a closed Stream.");
    return s && !s->closed ? s : nullptr;
}

std::shared_ptr<StreamBase> any_stream(handle h)
{
    return std::dynamic_pointer_cast<StreamBase>(resolve(h));
}

template <int32_t (StreamBase::*Query)()>
int32_t Capability(handle h)
{
    auto s = any_stream(h);
    return s ? (s.get()->*Query)() : 0;
}

int64_t Length(handle h)
{
    auto s = open_stream(h);
    return s ? s->length() : -1;
}

int64_t Position(handle h)
{
    auto s = open_stream(h);
    return s ? s->position() : -1;
}

void Close(handle h)
{
    note("Close");
    if (auto s = any_stream(h))
        s->close();
}

void Flush(handle h)
{
    note("Flush");
    if (auto s = open_stream(h))
        s->flush();
}

int32_t Read(handle h, void* dst, int32_t count)
{
    note("Read", count);
    auto s = open_stream(h);
    return s ? s->read(dst, count) : 0;
}

int64_t Seek(handle h, int64_t offset, int32_t origin)
{
    note("Seek", offset, origin);
    auto s = open_stream(h);
    return s ? s->seek(offset, origin) : -1;
}

int64_t SetLength(handle h, int32_t at_position, int64_t length)
{
    note("SetLength", at_position, length);
    auto s = open_stream(h);
    if (!s)
        return -1;
    return s->set_length(at_position ? s->position() : length);
}

void Write(handle h, const void* src, int32_t count)
{
    note("Write", count);
    if (auto s = open_stream(h))
        s->write(src, count);
}

struct StreamIfc {
    static constexpr const char* type = "System.IO.Stream";
    static bool matches(const Object* o) { return is_stream(o); }
};

#define E(name) {#name, reinterpret_cast<void*>(&name)}

const MethodEntry kStream[] = {
    {"CanRead", reinterpret_cast<void*>(&Capability<&StreamBase::can_read>)},
    {"CanSeek", reinterpret_cast<void*>(&Capability<&StreamBase::can_seek>)},
    {"CanWrite", reinterpret_cast<void*>(&Capability<&StreamBase::can_write>)},
    E(Length), E(Position), E(Close), E(Flush), E(Read), E(Seek), E(SetLength), E(Write),
    BRELMO_SIAPI_TYPE_ENTRIES(StreamIfc), BRELMO_SIAPI_REINTERPRET(StreamIfc)};

ClassRegistration registration("Brelmo.Kestro.Interop.SiApiStream", kStream);

struct BytesCell {
    uint32_t acquired;
    int32_t length;
    const void* data;
};

// The bytes of a Python bytes-like object, read through the buffer callbacks.
bool read_bytes(py_object* obj, std::vector<unsigned char>& out)
{
    int size = entry<int (*)()>(kBuffer, 0)();
    std::vector<unsigned char> view(static_cast<size_t>(size));
    entry<void (*)(void*)>(kBuffer, 1)(view.data());
    BytesCell cell = {0, 0, nullptr};
    int ok = entry<int (*)(py_object*, void*, BytesCell*)>(kBuffer, 2)(obj, view.data(), &cell);
    if (ok)
        out.assign(static_cast<const unsigned char*>(cell.data), static_cast<const unsigned char*>(cell.data) + cell.length);
    if (cell.acquired)
        entry<void (*)(void*)>(kBuffer, 3)(view.data());
    return ok != 0;
}

}  // namespace

bool is_stream(const Object* o)
{
    return dynamic_cast<const StreamBase*>(o) != nullptr;
}

}  // namespace siapi

namespace {

// The stream of a stream argument: the managed stream of a handle, or a stream over a Python
// binary file that the caller keeps open. Null after reporting a failure.
std::shared_ptr<siapi::StreamBase> stream_of(const VariantCell* cell)
{
    if (cell && cell->kind == 2)
        return std::make_shared<siapi::PyFileStream>(static_cast<py_object*>(cell->value));
    if (!cell || !cell->value) {
        raise_managed("System.ArgumentNullException", "Value cannot be null. (Parameter 'stream')");
        return nullptr;
    }
    auto s = std::dynamic_pointer_cast<siapi::StreamBase>(resolve(cell->value));
    if (!s)
        raise_managed("System.ArgumentException", "The value is not a stream. (Parameter 'stream')");
    return s;
}

}  // namespace

bool read_stream_arg(const VariantCell* cell, std::string& out)
{
    auto s = stream_of(cell);
    if (!s)
        return false;
    int failures = managed_failures();
    // A Python file is simply read: its own error (a closed file, one not open for reading) is
    // the one reported.
    if (cell->kind != 2 && !s->can_read()) {
        raise_managed("System.NotSupportedException", "Stream does not support reading.");
        return false;
    }
    out.clear();
    char buf[65536];
    for (;;) {
        int32_t n = s->read(buf, sizeof buf);
        if (n < 0 || s->failed || managed_failures() != failures)
            return false;
        if (n == 0)
            return true;
        if (n > static_cast<int32_t>(sizeof buf)) {
            raise_managed("System.IO.IOException", "The stream read more bytes than asked for.");
            return false;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

bool write_stream_arg(const VariantCell* cell, const std::string& data)
{
    auto s = stream_of(cell);
    if (!s)
        return false;
    int failures = managed_failures();
    if (cell->kind != 2 && !s->can_write()) {
        raise_managed("System.NotSupportedException", "Stream does not support writing.");
        return false;
    }
    for (size_t done = 0; done < data.size();) {
        int32_t n = static_cast<int32_t>(std::min<size_t>(data.size() - done, 1 << 20));
        s->write(data.data() + done, n);
        if (s->failed || managed_failures() != failures)
            return false;
        done += static_cast<size_t>(n);
    }
    s->flush();
    return !s->failed && managed_failures() == failures;
}

bool read_file_arg(const std::string& path, std::string& out)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        raise_managed(errno == ENOENT ? "System.IO.FileNotFoundException" : "System.IO.IOException",
                      "Could not open file '" + path + "': " + std::strerror(errno) + ".");
        return false;
    }
    out.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            raise_managed("System.IO.IOException", "Could not read file '" + path + "': " + std::strerror(errno) + ".");
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

namespace {

// The file a save replaces: the target, or the file its chain of symbolic links ends at (which need
// not exist yet), so that the save goes through the links and keeps them. False with errno set when
// the chain is too long.
bool final_target(std::string& path)
{
    for (int links = 0; links < 40; ++links) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        std::vector<char> to(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t n = readlink(path.c_str(), to.data(), to.size());
        if (n <= 0 || static_cast<size_t>(n) >= to.size())
            return true;   // changed under us: the open or the rename reports what is wrong
        std::string next(to.data(), static_cast<size_t>(n));
        size_t slash = path.rfind('/');
        path = next[0] == '/' || slash == std::string::npos ? next : path.substr(0, slash + 1) + next;
    }
    errno = ELOOP;
    return false;
}

// Creates the file a save is written into before it is renamed over `target`: beside it, named after
// it, the name cut (at a character) so that the whole fits the folder's limit on names. The file
// descriptor, or -1 with errno set.
int create_beside(const std::string& target, std::string& temporary)
{
    static std::atomic<unsigned> saves{0};
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash ? slash : 1);
    std::string place = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
    size_t longest = limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix = ".partial-" + std::to_string(getpid()) + "-" + std::to_string(++saves);
        size_t keep = std::min(name.size(), longest > suffix.size() ? longest - suffix.size() : 0);
        while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
            --keep;
        temporary = place + name.substr(0, keep) + suffix;
        int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

}  // namespace

bool write_file_arg(const std::string& path, const std::string& data)
{
    // Written beside the file it replaces and renamed into place: a failed save leaves no partial
    // file and the old one as it was.
    std::string target = path, tmp;
    int fd = final_target(target) ? create_beside(target, tmp) : -1;
    if (fd < 0) {
        int err = errno;
        raise_managed(err == ENOENT ? "System.IO.DirectoryNotFoundException" : "System.IO.IOException",
                      "Could not create file '" + path + "': " + std::strerror(err) + ".");
        return false;
    }
    // The file that takes the old one's place keeps its permissions (and, where the process may give
    // it, its owner): a save never makes a private file readable to others.
    struct stat old;
    if (stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        if (fchown(fd, old.st_uid, old.st_gid) != 0)
            errno = 0;   // giving another owner needs the right to; the file stays the saver's own
        fchmod(fd, old.st_mode & 07777);
    }
    size_t done = 0;
    int err = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            err = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && !err)   // closed whatever happened, so a failed write leaks no descriptor
        err = errno;
    if (err || rename(tmp.c_str(), target.c_str()) != 0) {
        if (!err)
            err = errno;
        unlink(tmp.c_str());
        raise_managed("System.IO.IOException", "Could not write file '" + path + "': " + std::strerror(err) + ".");
        return false;
    }
    return true;
}

}  // namespace standin

using namespace standin::siapi;

// A new managed stream, handed to Python in a list wrapper (cast it with _StreamWrapper._cast_to):
// "memory" over the bytes of `arg` (flags: 1 not seekable, 2 not writable, 4 not readable, 8 at
// most three bytes per Read), "file" over the file named by the str `arg` (flags: 1 create it
// empty), "python" over the Python binary file `arg`.
STANDIN_EXPORT standin::py_object* standin_interop_new_stream(const char* kind, int flags, standin::py_object* arg)
{
    std::shared_ptr<standin::Object> stream;
    std::string k = kind;
    if (k == "memory") {
        std::vector<unsigned char> initial;
        if (!read_bytes(arg, initial))
            return nullptr;
        stream = std::make_shared<MemoryStream>(std::move(initial), flags);
    } else if (k == "file") {
        struct {
            uint32_t length, width;
            const void* data;
        } cell = {0, 0, nullptr};
        if (!entry<int (*)(standin::py_object*, void*)>(kRead, 0)(arg, &cell))
            return nullptr;
        std::string path;
        for (uint32_t i = 0; i < cell.length; ++i)
            path.push_back(static_cast<char>(static_cast<const uint8_t*>(cell.data)[i * cell.width]));
        int fd = open(path.c_str(), O_RDWR | ((flags & 1) ? O_CREAT | O_TRUNC : 0), 0644);
        if (fd < 0) {
            standin::raise_managed("System.IO.FileNotFoundException", "Could not find file '" + path + "'.");
            return nullptr;
        }
        stream = std::make_shared<FileStream>(fd);
    } else if (k == "python") {
        stream = std::make_shared<PyFileStream>(arg);
    } else {
        standin::raise_managed("System.ArgumentException", "unknown stream kind " + k);
        return nullptr;
    }
    return hand_over_object(std::move(stream));
}
