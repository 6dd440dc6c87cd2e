// Start, entry-point registry and test controls of the stand-in runtime.
//
// Controls (environment):
//   BRELMO_STANDIN_HIDE=<Class>.<Method>[=<code>],...  resolving that entry point fails with the
//       code (decimal or 0x hex; default: the missing-method code)
//   BRELMO_STANDIN_RAISE_IN=<Method>,...  those exchange-host entries report a managed failure
//   BRELMO_STANDIN_FAIL_SILENTLY=<Method>,...  those entries of the generic lists and enumerators
//       (SqLength, MoveNext) answer their failure status without reporting an error
//   BRELMO_STANDIN_ANSWER_RAISING=<Class>.<btp_Method>=<status>,...  those type-query and cast
//       entries do their work, then report a managed InvalidOperationException and answer the
//       status (for btp_IsAssignable the truth value) with the error pending
#include "runtime.h"

#include "parts.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <unordered_map>
#include <string_view>
#include <vector>

namespace standin {

namespace {

using RecordFn = void (*)(const char*);
RecordFn g_record = nullptr;
bool g_started = false;

// A run of static methods registered together (a class's table), kept where the registering code
// has it.
struct MethodSpan {
    const MethodEntry* entries;
    size_t count;
};

// The tables of one class in registration order: most classes have one or two, kept in place.
class MethodSpans {
public:
    void push(MethodSpan span)
    {
        if (count_ < kInPlace)
            in_place_[count_] = span;
        else
            more_.push_back(span);
        ++count_;
    }
    size_t size() const { return count_; }
    const MethodSpan& operator[](size_t i) const { return i < kInPlace ? in_place_[i] : more_[i - kInPlace]; }

private:
    static constexpr size_t kInPlace = 2;
    MethodSpan in_place_[kInPlace] = {};
    size_t count_ = 0;
    std::vector<MethodSpan> more_;
};

// Managed classes by full name, each with its static methods in registration order. Names and
// tables are static data of the registering code, so they are kept as views.
std::unordered_map<std::string_view, MethodSpans>& registry()
{
    static auto* m = new_table<std::unordered_map<std::string_view, MethodSpans>>(4096);
    return *m;
}

std::map<std::string, int>& hidden()
{
    static auto* m = new std::map<std::string, int>();
    return *m;
}

void split_list(const char* text, void (*each)(const std::string&))
{
    if (!text)
        return;
    std::string s(text);
    size_t start = 0;
    while (start <= s.size()) {
        size_t comma = s.find(',', start);
        std::string item = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty())
            each(item);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
}

void add_hidden(const std::string& item)
{
    std::string name = item;
    int code = kMissingMethod;
    size_t eq = item.find('=');
    if (eq != std::string::npos) {
        name = item.substr(0, eq);
        code = static_cast<int>(std::strtoll(item.c_str() + eq + 1, nullptr, 0));
    }
    hidden()[name] = code;
}

// ---- entries that answer a status with an error pending ----------------------------------------

// A resolved entry that the control names is handed out as one of a fixed set of forwarders, each
// with a slot of its own: the forwarder calls the entry, then reports the failure and answers the
// slot's status. The type-query and cast entries take one pointer, two pointers, or a value and a
// pointer.
struct RaisingSlot {
    void* entry;
    int32_t status;
    std::string name;
};
constexpr size_t kRaisingSlots = 48;
RaisingSlot g_raising[kRaisingSlots];
size_t g_raising_used = 0;

std::map<std::string, int32_t>& raising_answers()
{
    static auto* m = new std::map<std::string, int32_t>();
    return *m;
}

void add_raising(const std::string& item)
{
    size_t eq = item.find('=');
    if (eq == std::string::npos)
        return;
    raising_answers()[item.substr(0, eq)] = static_cast<int32_t>(std::strtoll(item.c_str() + eq + 1, nullptr, 0));
}

int32_t raise_and_answer(const RaisingSlot& slot)
{
    raise_managed("System.InvalidOperationException", slot.name + " failed after it answered (test control)");
    return slot.status;
}

template <size_t K>
int32_t raising_one(void* a)
{
    reinterpret_cast<int32_t (*)(void*)>(g_raising[K].entry)(a);
    return raise_and_answer(g_raising[K]);
}

template <size_t K>
int32_t raising_two(void* a, void* b)
{
    reinterpret_cast<int32_t (*)(void*, void*)>(g_raising[K].entry)(a, b);
    return raise_and_answer(g_raising[K]);
}

template <size_t K>
int32_t raising_value(int32_t v, void* b)
{
    reinterpret_cast<int32_t (*)(int32_t, void*)>(g_raising[K].entry)(v, b);
    return raise_and_answer(g_raising[K]);
}

template <size_t... K>
void* raising_forwarder(int shape, size_t k, std::index_sequence<K...>)
{
    static void* const one[] = {reinterpret_cast<void*>(&raising_one<K>)...};
    static void* const two[] = {reinterpret_cast<void*>(&raising_two<K>)...};
    static void* const value[] = {reinterpret_cast<void*>(&raising_value<K>)...};
    return shape == 1 ? one[k] : shape == 2 ? two[k] : value[k];
}

// The entry to hand out for cls.method: the entry itself unless the control names it.
void* answer_entry(const char* cls, const char* method, void* entry)
{
    if (raising_answers().empty() || std::strncmp(method, "btp_", 4) != 0)
        return entry;
    std::string name = std::string(cls) + "." + method;
    auto it = raising_answers().find(name);
    if (it == raising_answers().end() || g_raising_used == kRaisingSlots)
        return entry;
    int shape = 2;
    if (!std::strcmp(method, "btp_TypeOf") || !std::strcmp(method, "btp_IsAssignable"))
        shape = 1;
    else if (!std::strcmp(method, "btp_AsUniEnum") || !std::strcmp(method, "btp_GetType"))
        shape = 3;
    size_t k = g_raising_used++;
    g_raising[k] = {entry, it->second, name};
    return raising_forwarder(shape, k, std::make_index_sequence<kRaisingSlots>());
}

}  // namespace

Callbacks& callbacks()
{
    static auto* c = new Callbacks();
    return *c;
}

void record(const std::string& line)
{
    if (g_record)
        g_record(line.c_str());
}

void register_methods(const char* cls, const MethodEntry* entries, size_t count)
{
    registry()[cls].push({entries, count});
}

namespace {

// The controls are read from the environment once, at their first use.
struct MethodList {
    explicit MethodList(const char* variable)
    {
        if (const char* list = std::getenv(variable))
            text = std::string(",") + list + ",";
    }
    bool has(const char* method) const
    {
        return !text.empty() && text.find(std::string(",") + method + ",") != std::string::npos;
    }
    std::string text;
};

const MethodList& raise_list()
{
    static const MethodList* list = new MethodList("BRELMO_STANDIN_RAISE_IN");
    return *list;
}

const MethodList& silent_list()
{
    static const MethodList* list = new MethodList("BRELMO_STANDIN_FAIL_SILENTLY");
    return *list;
}

}  // namespace

bool raise_requested(const char* method)
{
    return raise_list().has(method);
}

bool silent_failure_requested(const char* method)
{
    return silent_list().has(method);
}

py_object* make_py_str(const std::string& s)
{
    auto build = callbacks().str_builder;
    if (!build)
        return nullptr;
    std::u16string u = to_u16(s);
    return build(u.data(), static_cast<int>(u.size()));
}

namespace {
int g_failures = 0;
}

int managed_failures()
{
    return g_failures;
}

void raise_managed(const char* type_name, const std::string& message)
{
    ++g_failures;
    auto raise = callbacks().exception;
    if (!raise)
        return;
    raise(make_py_str(type_name), make_py_str(message));
}

std::u16string decode_cell(const StringCell& c)
{
    std::u16string u;
    for (uint32_t i = 0; i < c.length; ++i) {
        uint32_t cp = c.width == 1 ? static_cast<const uint8_t*>(c.data)[i]
                    : c.width == 2 ? static_cast<const uint16_t*>(c.data)[i]
                                   : static_cast<const uint32_t*>(c.data)[i];
        if (cp >= 0x10000) {
            cp -= 0x10000;
            u.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            u.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            u.push_back(static_cast<char16_t>(cp));
        }
    }
    return u;
}

std::u16string to_u16(const std::string& s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        int n;
        if (c < 0x80) { cp = c; n = 1; }
        else if ((c >> 5) == 6) { cp = c & 0x1F; n = 2; }
        else if ((c >> 4) == 14) { cp = c & 0x0F; n = 3; }
        else { cp = c & 0x07; n = 4; }
        for (int k = 1; k < n && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string to_utf8(const std::u16string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace standin

using namespace standin;

STANDIN_EXPORT void standin_runtime_attach(void (*record_fn)(const char*))
{
    g_record = record_fn;
}

STANDIN_EXPORT int standin_runtime_start()
{
    g_started = true;
    split_list(std::getenv("BRELMO_STANDIN_HIDE"), &add_hidden);
    split_list(std::getenv("BRELMO_STANDIN_ANSWER_RAISING"), &add_raising);
    record("managed.start");
    return 0;
}

STANDIN_EXPORT int standin_runtime_resolve(const char* assembly, const char* cls, const char* method, void** out)
{
    if (!g_started)
        return static_cast<int>(0x80004005u);
    if (!assembly || std::strcmp(assembly, kAssembly) != 0)
        return kFileNotFound;
    if (!hidden().empty()) {
        auto h = hidden().find(std::string(cls) + "." + method);
        if (h != hidden().end())
            return h->second;
    }
    auto cls_it = registry().find(cls);
    if (cls_it == registry().end() && load_assembly_part(false))
        cls_it = registry().find(cls);   // the generated classes register as their part loads
    if (cls_it == registry().end())
        return kTypeLoad;
    const MethodSpans& spans = cls_it->second;
    for (size_t k = spans.size(); k-- > 0;) {   // the latest registration first
        const MethodSpan& span = spans[k];
        for (size_t i = span.count; i-- > 0;) {
            if (std::strcmp(span.entries[i].method, method) == 0) {
                *out = answer_entry(cls, method, span.entries[i].fn);
                return 0;
            }
        }
    }
    return kMissingMethod;
}

// Hides an entry point from later resolution (code 0 un-hides it).
STANDIN_EXPORT void standin_hide(const char* cls_method, int code)
{
    if (code == 0)
        hidden().erase(cls_method);
    else
        hidden()[cls_method] = code;
}

STANDIN_EXPORT int standin_live_handles()
{
    return live_handles();
}

STANDIN_EXPORT int standin_live_objects()
{
    return standin::live_objects;
}

STANDIN_EXPORT void standin_release_handle(void* h)
{
    release(h);
}

STANDIN_EXPORT int standin_type_full_name(void* h, char* buf, int cap)
{
    auto obj = resolve(h);
    auto* t = dynamic_cast<TypeObject*>(obj.get());
    if (!t || cap <= 0)
        return -1;
    int n = static_cast<int>(t->name.size());
    if (n >= cap)
        n = cap - 1;
    std::memcpy(buf, t->name.data(), static_cast<size_t>(n));
    buf[n] = '\0';
    return n;
}

// The handed-over callback tables, for tests: 0 object API, 1 static tables, 2 generic tables.
STANDIN_EXPORT void* standin_handed_over(int which)
{
    Callbacks& c = callbacks();
    switch (which) {
    case 0: return c.obj_api;
    case 1: return c.static_tables;
    case 2: return c.generic_tables;
    default: return nullptr;
    }
}
