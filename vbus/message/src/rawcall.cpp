// "rawcall": calls one function of a small built-in table by name with typed arguments and
// reports its result and the final contents of its text arguments. A developer's tool, so
// it keeps to what it can do safely: no argument of pointer kind is taken, and no text of
// the peer is ever a format; the formatting functions get the peer's text interpreted here,
// conversion by conversion, with formats built from checked pieces.
#include "vbus/req_vbus.h"
#include "vbus/sv_http.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

enum Kind { KVoid = 0, KInt = 1, KFloat = 2, KDouble = 3, KPointer = 4, KString = 5, KServer = 6 };

struct TypeName {
    const char *name;
    Kind kind;
};
constexpr TypeName k_types[] = {
    {"void", KVoid},     {"integer", KInt},  {"int8", KInt},       {"int16", KInt},     {"int32", KInt},
    {"uint8", KInt},     {"uint16", KInt},   {"uint32", KInt},     {"float", KFloat},   {"float32", KFloat},
    {"double", KDouble}, {"float64", KDouble}, {"pointer", KPointer}, {"string", KString}, {"e_Server", KServer},
};

bool kind_of(const char *name, Kind *out)
{
    for (const auto &t : k_types)
        if (strcmp(t.name, name) == 0) {
            *out = t.kind;
            return true;
        }
    return false;
}

struct Arg {
    Kind kind = KVoid;
    int i = 0;
    float f = 0;
    double d = 0;
    std::string s; // string arguments: the buffer, as long as the value was
};

// What a called function gave back.
struct Result {
    bool has = false;
    bool is_int = true;
    long i = 0;
    double d = 0;
};

// The peer's text laid out with its arguments: plain bytes are copied; each conversion
// takes the next argument when its kind fits and is printed by a format made here from the
// parsed flags, width and precision. A conversion that has no fitting argument stays as
// text; "%n" and "*" widths are never honoured.
std::string layout(const std::string &text, const std::vector<const Arg *> &args)
{
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '%') {
            out += text[i++];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        size_t j = i + 1;
        std::string flags;
        while (j < text.size() && strchr("-+ #0", text[j]) && flags.size() < 5)
            flags += text[j++];
        int width = 0, prec = -1;
        while (j < text.size() && isdigit(static_cast<unsigned char>(text[j])) && width < 1000)
            width = width * 10 + (text[j++] - '0');
        if (j < text.size() && text[j] == '.') {
            prec = 0;
            j++;
            while (j < text.size() && isdigit(static_cast<unsigned char>(text[j])) && prec < 1000)
                prec = prec * 10 + (text[j++] - '0');
        }
        while (j < text.size() && strchr("hlLqjzt", text[j]))
            j++;
        char conv = j < text.size() ? text[j] : '\0';
        const Arg *a = next < args.size() ? args[next] : nullptr;
        bool int_conv = conv && strchr("diouxXc", conv), float_conv = conv && strchr("fFeEgGaA", conv);
        bool ok = a && ((int_conv && a->kind == KInt) || (float_conv && (a->kind == KFloat || a->kind == KDouble)) ||
                        (conv == 's' && a->kind == KString));
        if (!ok || width > 200 || prec > 200) {
            out += text.substr(i, j < text.size() ? j - i + 1 : j - i);
            i = j < text.size() ? j + 1 : j;
            continue;
        }
        std::string fmt = "%" + flags + (width ? std::to_string(width) : "") + (prec >= 0 ? std::string(".").append(std::to_string(prec)) : "");
        char buf[512];
        if (int_conv) {
            fmt += conv;
            snprintf(buf, sizeof buf, fmt.c_str(), a->i);
            out += buf;
        } else if (float_conv) {
            fmt += conv;
            // Floats travel as doubles, as any variadic call would pass them.
            snprintf(buf, sizeof buf, fmt.c_str(), a->kind == KFloat ? static_cast<double>(a->f) : a->d);
            out += buf;
        } else {
            std::string s(a->s.c_str());
            fmt += 's';
            int n = snprintf(nullptr, 0, fmt.c_str(), s.c_str());
            std::string tmp(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
            snprintf(tmp.data(), tmp.size(), fmt.c_str(), s.c_str());
            out += tmp.c_str();
        }
        next++;
        i = j + 1;
    }
    return out;
}

// Arguments after the fixed ones, for the formatting functions.
std::vector<const Arg *> rest(const std::vector<Arg> &args, size_t from)
{
    std::vector<const Arg *> r;
    for (size_t i = from; i < args.size(); i++)
        r.push_back(&args[i]);
    return r;
}

// Each entry checks its arguments like the function's parameter list would be written;
// false when they do not fit it.
using Call = bool (*)(e_Server *sv, std::vector<Arg> &args, Result *res);

bool is(const std::vector<Arg> &a, std::initializer_list<Kind> kinds, bool variadic = false)
{
    if (a.size() < kinds.size() || (!variadic && a.size() != kinds.size()))
        return false;
    size_t i = 0;
    for (Kind k : kinds)
        if (a[i++].kind != k)
            return false;
    return true;
}

bool call_void_test_fn(e_Server *sv, std::vector<Arg> &a, Result *)
{
    if (!a.empty())
        return false;
    e_sv_logf(sv, "void_test_fn called\n");
    return true;
}
bool call_void_int(e_Server *sv, std::vector<Arg> &a, Result *)
{
    if (!is(a, {KInt}))
        return false;
    e_sv_logf(sv, "void_test_fn_int_arg called with %d\n", a[0].i);
    return true;
}
bool call_void_double(e_Server *sv, std::vector<Arg> &a, Result *)
{
    if (!is(a, {KDouble}))
        return false;
    e_sv_logf(sv, "void_test_fn_double_arg called with %f\n", a[0].d);
    return true;
}
bool call_int_int(e_Server *sv, std::vector<Arg> &a, Result *r)
{
    if (!is(a, {KInt}))
        return false;
    e_sv_logf(sv, "int_test_fn_int_arg called with %d\n", a[0].i);
    r->has = true;
    r->i = static_cast<long>(static_cast<unsigned>(a[0].i) * static_cast<unsigned>(a[0].i) & 0xFFFFFFFFu);
    r->i = static_cast<int>(static_cast<unsigned>(r->i));
    return true;
}
bool call_printf(e_Server *, std::vector<Arg> &a, Result *r)
{
    if (!is(a, {KString}, true))
        return false;
    std::string text = layout(std::string(a[0].s.c_str()), rest(a, 1));
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
    r->has = true;
    r->i = static_cast<long>(text.size());
    return true;
}
bool call_log(e_Server *, std::vector<Arg> &a, Result *)
{
    if (!is(a, {KServer, KString}))
        return false;
    // The server argument stands for this server; the text is logged as it is.
    e_sv_log(nullptr, a[1].s.c_str());
    return true;
}
bool call_logf(e_Server *sv, std::vector<Arg> &a, Result *)
{
    if (!is(a, {KServer, KString}, true))
        return false;
    std::string text = layout(std::string(a[1].s.c_str()), rest(a, 2));
    e_sv_logf(sv, "%s", text.c_str());
    return true;
}

struct Fn {
    const char *name;
    Call call;
};
constexpr Fn k_functions[] = {
    {"void_test_fn", call_void_test_fn},     {"void_test_fn_int_arg", call_void_int},
    {"void_test_fn_double_arg", call_void_double}, {"int_test_fn_int_arg", call_int_int},
    {"printf", call_printf},                 {"e_sv_log", call_log},
    {"e_sv_logf", call_logf},
};

std::string escaped(const char *p, size_t n)
{
    std::string out;
    char buf[8];
    for (size_t i = 0; i < n; i++) {
        unsigned char ch = static_cast<unsigned char>(p[i]);
        if (isalnum(ch) && ch < 0x80) {
            out += static_cast<char>(ch);
        } else {
            snprintf(buf, sizeof buf, "%%%02x", ch);
            out += buf;
        }
    }
    return out;
}

int fail(e_Server *sv, int id, const char *msg) { return e_sv_http_text_reply(sv, id, 404, "ERROR", msg); }

} // namespace

extern "C" int e_sv_http_rawcall(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    const e_Relation *req = c->settings;
    const char *ret_name = e_rel_value(req, "return");
    if (!ret_name)
        return fail(sv, id, "No return type");
    Kind ret;
    if (!kind_of(ret_name, &ret))
        return fail(sv, id, "Unknown return type");
    const char *name = e_rel_value(req, "name");
    if (!name)
        return fail(sv, id, "No name given");
    const Fn *fn = nullptr;
    for (const auto &f : k_functions)
        if (strcmp(f.name, name) == 0)
            fn = &f;
    if (!fn)
        return fail(sv, id, "Unknown function");
    std::vector<Arg> args;
    for (int i = 0;; i++) {
        char an[32], tn[32];
        snprintf(an, sizeof an, "arg%d", i);
        snprintf(tn, sizeof tn, "type%d", i);
        int len = 0;
        const char *value = e_rel_sized_value(req, an, &len);
        if (!value)
            break;
        const char *type = e_rel_value(req, tn);
        if (!type)
            return fail(sv, id, "Arg with no type");
        Arg a;
        if (!kind_of(type, &a.kind))
            return fail(sv, id, "Unknown type");
        if (a.kind == KVoid)
            return fail(sv, id, "Argument type is void");
        switch (a.kind) {
        case KInt:
            e_rel_int_value(req, an, &a.i);
            break;
        case KFloat:
            e_rel_float_value(req, an, &a.f);
            break;
        case KDouble:
            e_rel_double_value(req, an, &a.d);
            break;
        case KPointer:
            // An address from the network would let the peer have any memory read or
            // written; such calls are refused.
            return fail(sv, id, "Pointer arguments are not accepted");
        case KString:
            a.s.assign(value, static_cast<size_t>(len > 0 ? len : 0));
            break;
        default:
            break;
        }
        args.push_back(std::move(a));
    }
    Result res;
    if (!fn->call(sv, args, &res))
        return fail(sv, id, "Arguments do not fit the function");
    if (!e_sv_client(sv, id))
        return 0;
    e_sv_http_text_header(sv, id, 200, "OK");
    switch (ret) {
    case KVoid:
        e_sv_printf(sv, id, "return=void");
        break;
    case KInt:
        e_sv_printf(sv, id, "return=%d", static_cast<int>(res.i));
        break;
    case KFloat:
    case KDouble:
        e_sv_printf(sv, id, "return=%f", res.is_int ? static_cast<double>(res.i) : res.d);
        break;
    case KPointer:
    case KServer:
        e_sv_printf(sv, id, "return=%p", reinterpret_cast<void *>(static_cast<intptr_t>(res.i)));
        break;
    case KString:
        // No function of the table gives back a text: an empty one.
        e_sv_printf(sv, id, "return=");
        break;
    }
    e_sv_printf(sv, id, "\r\n");
    for (size_t i = 0; i < args.size(); i++) {
        if (args[i].kind != KString)
            continue;
        std::string e = escaped(args[i].s.data(), args[i].s.size());
        e_sv_printf(sv, id, "arg%zu=%s\r\n", i, e.c_str());
    }
    e_sv_mark_deleting(sv, id, 1);
    return 0;
}
