// Reader side of the Yub format: block census, metadata parse, tags, channels, id maps
// and the stream decoder interpreter.
#include "yub/yub.h"

#include <expat.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// Every object handed out has this base so that one release call serves them all.
struct Object {
    // Virtual, so that yub_release, which deletes through an Object pointer, runs the destructor
    // of the view, document, iterator or decoder it was handed.
    virtual ~Object() = default;
};

// Limits that keep a hostile file from exhausting the stack or memory.
constexpr size_t kMaxXmlDepth = 256;
// Expression nesting and loop/if body nesting in decoder programs; going past either makes the
// compile fail.
constexpr size_t kMaxExprDepth = 64;
constexpr size_t kMaxProgramDepth = 64;
// At most 256 distinct variable names per decoder. Only the names v0 to v63 can carry sample
// values.
constexpr size_t kMaxVars = 256;
constexpr size_t kMaxSampleValues = 64;

// Big-endian word: bytes 00 00 00 19 give 25.
uint32_t get_be32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// zlib's CRC-32 started from its initial value. It serves both the block checksums and the decoder
// signatures.
uint32_t crc_of(const uint8_t *p, size_t n) {
    return uint32_t(crc32_z(crc32_z(0L, Z_NULL, 0), p, n));
}

// Accepts only a whole decimal integer with an optional sign. "-7" gives -7, while "", " 5", "12a"
// and values out of long range (errno set by strtol) return false and leave *out untouched. The
// digit check up front stops strtol from skipping leading blanks.
bool parse_long(const char *s, long *out) {
    if (!s || !*s)
        return false;
    const char *p = s;
    if (*p == '-' || *p == '+')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    long v = strtol(s, &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    *out = v;
    return true;
}

} // namespace

// The tree owns its children through unique_ptr. parent is a plain back pointer, null for the
// root.
struct yub_XmlElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::string text;
    yub_XmlElement *parent = nullptr;
    std::vector<std::unique_ptr<yub_XmlElement>> children;
    // Also the element's index in yub_Xml::order, which yub_xml_doc_walk_next steps from.
    size_t order = 0; // position in document order
};

// order lists every element in start-tag order, which is pre-order. This makes a document walk a
// plain index step.
struct yub_Xml : Object {
    std::unique_ptr<yub_XmlElement> root;
    std::vector<yub_XmlElement *> order;
};

// names owns the interned strings. A node-based set keeps each string's address stable across
// later inserts, which is what lets a yub_Symbol be compared by pointer. group_attr holds the
// interned "group".
struct yub_Context {
    std::unordered_set<std::string> names;
    yub_Symbol group_attr = nullptr;
};

// An ordered set, so duplicates collapse and the highest id is the last element.
struct yub_IdMap {
    std::set<long> ids;
};

// name and xml point into the owning view's document and live exactly as long as the view.
struct yub_Channel {
    long id = -1;
    const char *name = nullptr;
    const yub_XmlElement *xml = nullptr;
};

// id is empty when the element has no id attribute. group is -1 unless the group attribute parses
// as a non-negative integer.
struct yub_Tag {
    std::string id;
    long group = -1;
    const yub_XmlElement *xml = nullptr;
};

// A snapshot of item pointers taken at creation; pos advances by one for each yub_iterator_next.
struct yub_Iterator : Object {
    std::vector<void *> items;
    size_t pos = 0;
};

// The view owns the file bytes. Block payloads, the document, channels and tags all refer into it,
// so they are valid only until it is released. open_view fills it in order: data, census,
// xml_text, doc, then index_metadata.
struct yub_File : Object {
    yub_Context *ctx = nullptr;
    std::vector<uint8_t> data;
    std::vector<yub_BlockInfo> blocks;
    uint64_t damaged_bytes = 0;
    size_t damaged_runs = 0;
    std::string xml_text;
    yub_Xml doc;
    yub_IdMap groups, decoders, channel_ids, tests;
    std::vector<std::unique_ptr<yub_Channel>> channels;
    std::vector<std::unique_ptr<yub_Tag>> tags;
};

// ---------------------------------------------------------------------------------------
// XML parsing

namespace {

// Shared by the expat callbacks of one parse. stack holds the open elements, innermost last. Once
// a limit sets failed, every later callback does nothing.
struct ParseState {
    XML_Parser parser = nullptr;
    yub_Xml *doc = nullptr;
    std::vector<yub_XmlElement *> stack;
    bool failed = false;
};

// A second top-level element, or nesting 256 deep, stops the parser. Each element takes its order
// number before it is attached, so order comes out in pre-order.
void XMLCALL on_start(void *user, const XML_Char *name, const XML_Char **atts) {
    auto *st = static_cast<ParseState *>(user);
    if (st->failed)
        return;
    if (st->stack.size() >= kMaxXmlDepth || (st->stack.empty() && st->doc->root)) {
        st->failed = true;
        XML_StopParser(st->parser, XML_FALSE);
        return;
    }
    auto el = std::make_unique<yub_XmlElement>();
    el->name = name;
    // expat passes attributes as a null-terminated list of name, value, name, value.
    for (size_t i = 0; atts[i] && atts[i + 1]; i += 2)
        el->attrs.emplace_back(atts[i], atts[i + 1]);
    yub_XmlElement *raw = el.get();
    raw->order = st->doc->order.size();
    st->doc->order.push_back(raw);
    // The first element becomes the root; every later one hangs under the innermost open element.
    if (st->stack.empty()) {
        st->doc->root = std::move(el);
    } else {
        raw->parent = st->stack.back();
        st->stack.back()->children.push_back(std::move(el));
    }
    st->stack.push_back(raw);
}

void XMLCALL on_end(void *user, const XML_Char *) {
    auto *st = static_cast<ParseState *>(user);
    if (!st->failed && !st->stack.empty())
        st->stack.pop_back();
}

// expat may deliver one element's text in several calls, so the pieces are appended. Only text
// directly inside the innermost open element is kept, whitespace between children included.
void XMLCALL on_text(void *user, const XML_Char *s, int len) {
    auto *st = static_cast<ParseState *>(user);
    if (!st->failed && !st->stack.empty() && len > 0)
        st->stack.back()->text.append(s, size_t(len));
}

// The metadata never needs entity declarations; refusing them closes the door on
// entity expansion attacks from a hostile file.
void XMLCALL on_entity_decl(void *user, const XML_Char *, int, const XML_Char *, int,
                            const XML_Char *, const XML_Char *, const XML_Char *,
                            const XML_Char *) {
    auto *st = static_cast<ParseState *>(user);
    // failed is checked after each XML_Parse in parse_xml, so this makes the whole parse return
    // false.
    st->failed = true;
    XML_StopParser(st->parser, XML_FALSE);
}

// Parses text into doc. With close_open set, elements still open at the end of the text
// are closed, which is how the never-closed root of the metadata is read.
bool parse_xml(const char *text, size_t len, yub_Xml *doc, bool close_open) {
    // A parser is created for each call, and every path after creation reaches XML_ParserFree.
    XML_Parser p = XML_ParserCreate(nullptr);
    if (!p)
        return false;
    ParseState st;
    st.parser = p;
    st.doc = doc;
    XML_SetUserData(p, &st);
    XML_SetElementHandler(p, on_start, on_end);
    XML_SetCharacterDataHandler(p, on_text);
    XML_SetEntityDeclHandler(p, on_entity_decl);
    bool ok = true;
    // Feed in pieces so that lengths never exceed an int.
    size_t off = 0;
    while (ok && off < len) {
        // Pieces of at most 1 MiB, well inside the int that XML_Parse takes.
        size_t n = std::min<size_t>(len - off, 1u << 20);
        if (XML_Parse(p, text + off, int(n), XML_FALSE) != XML_STATUS_OK || st.failed)
            ok = false;
        off += n;
    }
    // The closers run innermost first: with meta and ch still open, "</ch></meta>" is fed.
    if (ok && close_open) {
        std::string closers;
        for (auto it = st.stack.rbegin(); it != st.stack.rend(); ++it)
            closers += "</" + (*it)->name + ">";
        if (!closers.empty() &&
            (XML_Parse(p, closers.data(), int(closers.size()), XML_FALSE) != XML_STATUS_OK || st.failed))
            ok = false;
    }
    // The empty final call tells expat the text has ended, so anything still unclosed fails here.
    if (ok && (XML_Parse(p, "", 0, XML_TRUE) != XML_STATUS_OK || st.failed))
        ok = false;
    // A text that holds no element at all counts as a failure.
    if (ok && !doc->root)
        ok = false;
    XML_ParserFree(p);
    return ok;
}

// Compares by content, so both interned symbols and plain strings work. The first matching
// attribute wins.
const char *attr_of(const yub_XmlElement *el, const char *name) {
    if (!el || !name)
        return nullptr;
    for (const auto &a : el->attrs)
        if (a.first == name)
            return a.second.c_str();
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Block census

bool check_block(const std::vector<uint8_t> &d, uint64_t q, uint32_t *size_out) {
    // The layout read here is: size at 0, group at 4, sync word at 8, payload from 12, checksum at
    // size - 8, and the size repeated at size - 4. A 25-byte block carries 25 - YUB_BLOCK_OVERHEAD
    // = 5 payload bytes.
    uint64_t len = d.size();
    // Twelve bytes are needed before the header words can be read. The q > len test keeps len - q
    // from wrapping.
    if (q > len || len - q < 12)
        return false;
    const uint8_t *p = d.data() + q;
    if (get_be32(p + 8) != YUB_SYNC_WORD)
        return false;
    uint32_t size = get_be32(p);
    // The size is checked against the bytes that remain before the trailing words are read, so
    // those reads stay inside the data.
    if (size < YUB_BLOCK_MIN || size > len - q)
        return false;
    if (get_be32(p + size - 4) != size)
        return false;
    uint32_t sum = get_be32(p + size - 8);
    // A zero checksum word means the block has none. Any other value must equal the CRC-32 over
    // the first size - 8 bytes, header and payload together.
    if (sum != 0 && sum != crc_of(p, size - 8))
        return false;
    *size_out = size;
    return true;
}

// Takes each valid block whole. When a block fails, it scans forward for the next sync word whose
// block checks out and counts the skipped bytes as one damaged run. For example, 10 bad bytes
// before valid blocks give damaged_bytes 10 and damaged_runs 1.
void census(yub_File *f) {
    const auto &d = f->data;
    // The sync word in its order in the file.
    static const uint8_t sync[4] = {0x51, 0xED, 0xA7, 0xA0};
    uint64_t pos = 0, len = d.size();
    while (pos < len) {
        uint32_t size = 0;
        if (check_block(d, pos, &size)) {
            const uint8_t *p = d.data() + pos;
            f->blocks.push_back({pos, size, get_be32(p + 4), get_be32(p + size - 8)});
            pos += size;
            continue;
        }
        // Damage: look for the next place where a valid block starts.
        uint64_t search = pos + 9; // sync word of a block starting at pos + 1
        uint64_t found = len;
        while (search + 4 <= len) {
            // Since the search starts at pos + 9, the candidate start q = s - 8 is never below pos
            // + 1, so the walk always moves forward.
            const void *hit = memmem(d.data() + search, len - search, sync, 4);
            if (!hit)
                break;
            uint64_t s = uint64_t(static_cast<const uint8_t *>(hit) - d.data());
            uint64_t q = s - 8;
            if (check_block(d, q, &size)) {
                found = q;
                break;
            }
            // A false hit resumes the search one byte later.
            search = s + 1;
        }
        // With no later valid block, found stays at len and the rest of the file counts as one
        // damaged run.
        f->damaged_bytes += found - pos;
        f->damaged_runs++;
        pos = found;
    }
}

// Fills the id maps from the block census, then fills the maps and the channel and tag lists from
// every element in document order.
void index_metadata(yub_File *f) {
    // A view opened without a context falls back to the literal name. attr_of compares by content,
    // so it still matches.
    yub_Symbol group_attr = f->ctx ? f->ctx->group_attr : "group";
    for (const auto &b : f->blocks)
        f->groups.ids.insert(long(b.group));
    for (yub_XmlElement *el : f->doc.order) {
        long v;
        // Group numbers in the metadata join those of the blocks; negative or unparsable ones are
        // ignored.
        const char *g = attr_of(el, group_attr);
        if (g && parse_long(g, &v) && v >= 0)
            f->groups.ids.insert(v);
        const char *id = attr_of(el, "id");
        // When has_id is true, v holds the id; this parse overwrites the group value read just
        // above.
        bool has_id = id && parse_long(id, &v);
        if (el->name == "decoder" && has_id)
            f->decoders.ids.insert(v);
        else if (el->name == "test" && has_id)
            f->tests.ids.insert(v);
        else if (el->name == "ch") {
            auto ch = std::make_unique<yub_Channel>();
            ch->id = has_id ? v : -1;
            ch->name = attr_of(el, "name");
            ch->xml = el;
            if (has_id)
                f->channel_ids.ids.insert(v);
            f->channels.push_back(std::move(ch));
        } else if (el->name == "tag") {
            auto t = std::make_unique<yub_Tag>();
            t->id = id ? id : "";
            long gv;
            // Parsed again into gv, because v may already hold the id.
            t->group = (g && parse_long(g, &gv) && gv >= 0) ? gv : -1;
            t->xml = el;
            f->tags.push_back(std::move(t));
        }
    }
}

// Takes the bytes over. The unique_ptr frees the view when the parse fails.
yub_File *open_view(yub_Context *ctx, std::vector<uint8_t> &&bytes) {
    auto f = std::make_unique<yub_File>();
    f->ctx = ctx;
    f->data = std::move(bytes);
    census(f.get());
    // The payloads of group 0, joined in file order, form the metadata text. Each payload starts
    // at offset 12 and is the block size less 20 bytes of framing.
    for (const auto &b : f->blocks)
        if (b.group == 0)
            f->xml_text.append(reinterpret_cast<const char *>(f->data.data() + b.offset + 12),
                               b.size - YUB_BLOCK_OVERHEAD);
    if (!parse_xml(f->xml_text.data(), f->xml_text.size(), &f->doc, true))
        return nullptr;
    index_metadata(f.get());
    return f.release();
}

// Always allocates n + 1 bytes and puts a NUL after the data, so n = 0 yields a one-byte empty
// string. It returns null only when malloc fails.
uint8_t *dup_bytes(const void *p, size_t n) {
    auto *out = static_cast<uint8_t *>(malloc(n + 1));
    if (!out)
        return nullptr;
    if (n)
        memcpy(out, p, n);
    out[n] = 0;
    return out;
}

// ---------------------------------------------------------------------------------------
// Decoder programs

struct Expr {
    // Num uses num; Var uses var, an index into yub_Decoder::vars; Unary uses a, and Binary uses a
    // and b. op holds the operator text.
    enum Kind { Num, Var, Unary, Binary } kind = Num;
    double num = 0;
    int var = -1;
    std::string op;
    std::unique_ptr<Expr> a, b;
};

// One compiled instruction; var is -1 when the element has no var attribute. value is the assigned
// value for Set and the expected value for Read; octets is the length of a raw read. start, end
// and inc control a Loop, cond guards an If, and body holds their nested ops.
struct Op {
    enum Kind { Read, Loop, Set, If, Sample } kind = Sample;
    int var = -1;
    int bits = 0;
    char type = 'u'; // u, i, f, r
    bool big = false;
    std::unique_ptr<Expr> value, octets, start, end, inc, cond;
    std::vector<Op> body;
};

} // namespace

// vars lists variable names in first-seen order, and sample_slot runs parallel to it. signature is
// the CRC-32 of the canonical XML.
struct yub_Decoder : Object {
    std::vector<Op> body;
    std::vector<std::string> vars;
    std::vector<int> sample_slot; // per var: the v index, or -1
    uint32_t signature = 0;
};

namespace {

// A recursive-descent parser over one expression. Names are looked up or added in the decoder
// being compiled, so parsing grows d->vars as a side effect.
class ExprParser {
public:
    ExprParser(const std::string &s, yub_Decoder *d) : s_(s), d_(d) {}
    // The whole string must be used up: "1 2" fails because text remains after 1.
    std::unique_ptr<Expr> parse() {
        auto e = binary(0, 0);
        skip();
        if (!e || pos_ != s_.size())
            return nullptr;
        return e;
    }

private:
    // Only space, tab, newline and carriage return count as blanks.
    void skip() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    bool take(const char *op) {
        skip();
        size_t n = strlen(op);
        if (s_.compare(pos_, n, op) != 0)
            return false;
        // Keep "&" from eating "&&", "|" from "||", "<" from "<=" and so on.
        if (n == 1 && pos_ + 1 < s_.size()) {
            char c = op[0], d = s_[pos_ + 1];
            if ((c == '&' && d == '&') || (c == '|' && d == '|') || ((c == '<' || c == '>' || c == '!' || c == '=') && d == '='))
                return false;
        }
        pos_ += n;
        return true;
    }
    // Precedence levels, loosest first.
    std::unique_ptr<Expr> binary(int level, size_t depth) {
        // Each level reads its operands at the next tighter level and then loops, so operators on
        // one level group left to right: "1 - 2 - 3" is (1 - 2) - 3. Within a level the first
        // operator that matches wins, which is why "<=" is tried before "<".
        static const std::vector<std::vector<const char *>> levels = {
            {"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="}, {"<=", ">=", "<", ">"}, {"+", "-"}, {"*", "/", "%"}};
        // Depth grows at every level step as well as at every parenthesis. A parenthesised
        // subexpression costs 12 units, so without unary operators four nested parentheses parse
        // and a fifth fails.
        if (depth > kMaxExprDepth)
            return nullptr;
        if (level == int(levels.size()))
            return unary(depth + 1);
        auto lhs = binary(level + 1, depth + 1);
        while (lhs) {
            const char *hit = nullptr;
            for (const char *op : levels[size_t(level)])
                if (take(op)) {
                    hit = op;
                    break;
                }
            if (!hit)
                break;
            auto rhs = binary(level + 1, depth + 1);
            // A missing right operand fails the whole parse.
            if (!rhs)
                return nullptr;
            auto e = std::make_unique<Expr>();
            e->kind = Expr::Binary;
            e->op = hit;
            e->a = std::move(lhs);
            e->b = std::move(rhs);
            lhs = std::move(e);
        }
        return lhs;
    }
    std::unique_ptr<Expr> unary(size_t depth) {
        if (depth > kMaxExprDepth)
            return nullptr;
        skip();
        for (const char *op : {"!", "-", "~", "+"}) {
            // A "!" followed by "=" is left alone. Prefix operators nest: "--3" is -(-3).
            if (pos_ < s_.size() && s_[pos_] == op[0] && !(op[0] == '!' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '=')) {
                ++pos_;
                auto inner = unary(depth + 1);
                if (!inner)
                    return nullptr;
                auto e = std::make_unique<Expr>();
                e->kind = Expr::Unary;
                e->op = op;
                e->a = std::move(inner);
                return e;
            }
        }
        return primary(depth + 1);
    }
    std::unique_ptr<Expr> primary(size_t depth) {
        skip();
        if (pos_ >= s_.size())
            return nullptr;
        char c = s_[pos_];
        if (c == '(') {
            ++pos_;
            auto e = binary(0, depth + 1);
            if (!e || !take(")"))
                return nullptr;
            return e;
        }
        // Variables are written "$name", with letters, digits and underscores. An unseen name
        // creates a new variable.
        if (c == '$') {
            ++pos_;
            size_t b = pos_;
            while (pos_ < s_.size() && (isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_'))
                ++pos_;
            if (pos_ == b)
                return nullptr;
            int idx = var_index(s_.substr(b, pos_ - b));
            if (idx < 0)
                return nullptr;
            auto e = std::make_unique<Expr>();
            e->kind = Expr::Var;
            e->var = idx;
            return e;
        }
        // "0x" literals are read as unsigned hex and turned into a double. Everything else goes
        // through strtod, so "1.5", ".5" and "2e3" all work.
        if (isdigit(static_cast<unsigned char>(c)) || c == '.') {
            const char *start = s_.c_str() + pos_;
            char *end = nullptr;
            double v;
            if (c == '0' && pos_ + 1 < s_.size() && (s_[pos_ + 1] == 'x' || s_[pos_ + 1] == 'X'))
                v = double(strtoull(start, &end, 16));
            else
                v = strtod(start, &end);
            if (end == start)
                return nullptr;
            pos_ += size_t(end - start);
            auto e = std::make_unique<Expr>();
            e->num = v;
            return e;
        }
        return nullptr;
    }

public:
    // Returns the index of name, adding the name when it is new, or -1 once kMaxVars names exist.
    // "v" followed by a decimal below 64 also claims that sample slot: "v12" gets 12 and "v01"
    // gets 1, while "v64" and "vx" get -1. It is public because compile_op uses it for var
    // attributes.
    int var_index(const std::string &name) {
        for (size_t i = 0; i < d_->vars.size(); ++i)
            if (d_->vars[i] == name)
                return int(i);
        if (d_->vars.size() >= kMaxVars)
            return -1;
        d_->vars.push_back(name);
        int slot = -1;
        if (name.size() > 1 && name[0] == 'v') {
            long n;
            if (parse_long(name.c_str() + 1, &n) && n >= 0 && size_t(n) < kMaxSampleValues && isdigit(static_cast<unsigned char>(name[1])))
                slot = int(n);
        }
        d_->sample_slot.push_back(slot);
        return int(d_->vars.size() - 1);
    }

private:
    const std::string &s_;
    yub_Decoder *d_;
    size_t pos_ = 0;
};

// An attribute value is either a braced expression or a plain literal.
std::unique_ptr<Expr> compile_value(const char *text, yub_Decoder *d) {
    // Braces are stripped, so "{$n * 2}" parses "$n * 2". A plain literal such as "7" goes through
    // the same parser; an absent attribute gives null.
    if (!text)
        return nullptr;
    std::string s = text;
    if (s.size() >= 2 && s.front() == '{' && s.back() == '}')
        s = s.substr(1, s.size() - 2);
    ExprParser p(s, d);
    return p.parse();
}

bool compile_body(const yub_XmlElement *el, std::vector<Op> &out, yub_Decoder *d, size_t depth);

// Any unknown element name, bad attribute or failed expression fails the whole decoder.
bool compile_op(const yub_XmlElement *el, Op &op, yub_Decoder *d, size_t depth) {
    // An absent name gives -1; an empty one gives -2, which is rejected. The name is taken as
    // written, without "$".
    auto var_of = [&](const char *name) -> int {
        if (!name)
            return -1;
        if (!*name)
            return -2;
        ExprParser p(std::string(), d);
        return p.var_index(name);
    };
    // An absent attribute leaves dst null and succeeds; a present one must compile.
    auto opt = [&](const char *attr, std::unique_ptr<Expr> &dst) -> bool {
        const char *v = attr_of(el, attr);
        if (!v)
            return true;
        dst = compile_value(v, d);
        return bool(dst);
    };
    op.var = var_of(attr_of(el, "var"));
    if (op.var == -2)
        return false;
    // type defaults to uint and endian to little. An endian other than "big" or "little" fails.
    if (el->name == "read") {
        op.kind = Op::Read;
        const char *type = attr_of(el, "type");
        std::string t = type ? type : "uint";
        const char *endian = attr_of(el, "endian");
        op.big = endian && strcmp(endian, "big") == 0;
        if (endian && !op.big && strcmp(endian, "little") != 0)
            return false;
        if (t == "raw") {
            op.type = 'r';
            // A raw read needs octets, the byte count.
            return opt("octets", op.octets) && op.octets;
        }
        if (t == "uint")
            op.type = 'u';
        else if (t == "int")
            op.type = 'i';
        else if (t == "float")
            op.type = 'f';
        else
            return false;
        long bits;
        if (!parse_long(attr_of(el, "bits"), &bits))
            return false;
        // Floats take 32 or 64 bits. Integers take 8 to 64 bits in whole bytes, so bits="12"
        // fails.
        if (op.type == 'f' ? (bits != 32 && bits != 64) : (bits <= 0 || bits > 64 || bits % 8 != 0))
            return false;
        op.bits = int(bits);
        // On a read, value is an expected value that is checked, not assigned.
        return opt("value", op.value);
    }
    if (el->name == "loop") {
        op.kind = Op::Loop;
        // All loop attributes are optional. The body compiles one level deeper.
        return opt("start", op.start) && opt("end", op.end) && opt("increment", op.inc) &&
               compile_body(el, op.body, d, depth + 1);
    }
    if (el->name == "set") {
        op.kind = Op::Set;
        // A set needs both a var and a value.
        return op.var >= 0 && opt("value", op.value) && op.value;
    }
    if (el->name == "if") {
        op.kind = Op::If;
        return opt("condition", op.cond) && op.cond && compile_body(el, op.body, d, depth + 1);
    }
    if (el->name == "sample") {
        op.kind = Op::Sample;
        return true;
    }
    return false;
}

// Depth grows by one per nested loop or if, and level 65 fails. Children compile in document
// order.
bool compile_body(const yub_XmlElement *el, std::vector<Op> &out, yub_Decoder *d, size_t depth) {
    if (depth > kMaxProgramDepth)
        return false;
    for (const auto &c : el->children) {
        Op op;
        if (!compile_op(c.get(), op, d, depth))
            return false;
        out.push_back(std::move(op));
    }
    return true;
}

// Rebuilds the element as text, with attributes in source order and no element text. Only the
// root's id is left out, so decoders that differ only by id share a signature. For example,
// <decoder id="3"><sample/></decoder> gives "<decoder><sample></sample></decoder>".
void canonical(const yub_XmlElement *el, bool root, std::string &out) {
    out += '<';
    out += el->name;
    for (const auto &a : el->attrs) {
        if (root && a.first == "id")
            continue;
        out += ' ';
        out += a.first;
        out += "=\"";
        out += a.second;
        out += '"';
    }
    out += '>';
    for (const auto &c : el->children)
        canonical(c.get(), false, out);
    out += "</";
    out += el->name;
    out += '>';
}

// The signature is computed only after the program compiles; a failure frees the partial decoder.
yub_Decoder *compile_decoder(const yub_XmlElement *el) {
    if (!el || el->name != "decoder")
        return nullptr;
    auto d = std::make_unique<yub_Decoder>();
    if (!compile_body(el, d->body, d.get(), 0))
        return nullptr;
    std::string canon;
    canonical(el, true, canon);
    d->signature = crc_of(reinterpret_cast<const uint8_t *>(canon.data()), canon.size());
    return d.release();
}

// Runs a program over one payload.
class Machine {
public:
    Machine(const yub_Decoder *d, const uint8_t *p, size_t n, yub_SampleFn fn, void *user)
        : d_(d), p_(p), n_(n), fn_(fn), user_(user), vals_(d->vars.size(), 0.0),
          raw_(d->vars.size(), {nullptr, 0}),
          samples_(kMaxSampleValues, std::numeric_limits<double>::quiet_NaN()) {
        // The step allowance grows with the payload: 100 bytes give 1,006,400. Each op and each
        // loop iteration spends one, and running out returns -1.
        budget_ = 1000000 + uint64_t(n) * 64;
    }
    // A stop by the callback is not an error. The count then includes the sample that stopped the
    // run.
    long run() {
        int r = exec(d_->body);
        if (r < 0)
            return -1;
        return long(count_);
    }

private:
    // Keeps the int64 conversion defined: non-finite values and those beyond about ±9.2e18 become
    // 0.
    static int64_t as_int(double v) {
        if (!std::isfinite(v) || v > 9.2e18 || v < -9.2e18)
            return 0;
        return int64_t(v);
    }
    bool eval(const Expr *e, double *out) {
        if (!e)
            return false;
        switch (e->kind) {
        case Expr::Num:
            *out = e->num;
            return true;
        case Expr::Var:
            *out = vals_[size_t(e->var)];
            return true;
        case Expr::Unary: {
            double a;
            if (!eval(e->a.get(), &a))
                return false;
            char c = e->op[0];
            *out = c == '!' ? double(a == 0) : c == '-' ? -a : c == '~' ? double(~as_int(a)) : a;
            return true;
        }
        case Expr::Binary: {
            double a, b;
            // Both operands are evaluated before the operator is looked at, so && and || never
            // short-circuit: "0 && 1 / 0" fails the run.
            if (!eval(e->a.get(), &a) || !eval(e->b.get(), &b))
                return false;
            const std::string &o = e->op;
            if (o == "+") *out = a + b;
            else if (o == "-") *out = a - b;
            else if (o == "*") *out = a * b;
            else if (o == "/") {
                // Division by zero fails the run rather than giving infinity.
                if (b == 0)
                    return false;
                *out = a / b;
            } else if (o == "%") {
                // % works on integer parts: 7.9 % 2.5 is 7 % 2 = 1. A divisor such as 0.5, whose
                // integer part is 0, fails.
                if (as_int(b) == 0)
                    return false;
                *out = double(as_int(a) % as_int(b));
            } else if (o == "&") *out = double(as_int(a) & as_int(b));
            else if (o == "|") *out = double(as_int(a) | as_int(b));
            else if (o == "^") *out = double(as_int(a) ^ as_int(b));
            else if (o == "==") *out = a == b;
            else if (o == "!=") *out = a != b;
            else if (o == "<") *out = a < b;
            else if (o == ">") *out = a > b;
            else if (o == "<=") *out = a <= b;
            else if (o == ">=") *out = a >= b;
            else if (o == "&&") *out = (a != 0) && (b != 0);
            else if (o == "||") *out = (a != 0) || (b != 0);
            else
                return false;
            return true;
        }
        }
        return false;
    }
    // A numeric assignment clears the variable's raw bytes, so a later sample reports no raw for
    // it. var -1 is ignored.
    void assign(int var, double v) {
        if (var < 0)
            return;
        vals_[size_t(var)] = v;
        raw_[size_t(var)] = {nullptr, 0};
    }
    // 1 go on, 0 stopped by the caller's function, -1 error.
    int exec(const std::vector<Op> &ops) {
        for (const Op &op : ops) {
            // Each op spends one unit of the budget.
            if (budget_-- == 0)
                return -1;
            int r = step(op);
            if (r <= 0)
                return r;
        }
        return 1;
    }
    int step(const Op &op) {
        switch (op.kind) {
        case Op::Read:
            return read(op);
        case Op::Set: {
            double v;
            if (!eval(op.value.get(), &v))
                return -1;
            assign(op.var, v);
            return 1;
        }
        case Op::If: {
            double c;
            if (!eval(op.cond.get(), &c))
                return -1;
            // A false condition skips the body and carries on.
            return c != 0 ? exec(op.body) : 1;
        }
        case Op::Sample:
            return sample();
        case Op::Loop:
            return loop(op);
        }
        return -1;
    }
    int read(const Op &op) {
        if (op.type == 'r') {
            double n;
            // !(n >= 0) also rejects NaN. The count must fit in the bytes left, and a fraction is
            // dropped: 2.7 reads 2 bytes.
            if (!eval(op.octets.get(), &n) || !(n >= 0) || n > double(n_ - pos_))
                return -1;
            size_t len = size_t(n);
            if (op.var >= 0) {
                // The variable reads as NaN; its raw slot points into the caller's payload.
                vals_[size_t(op.var)] = std::numeric_limits<double>::quiet_NaN();
                raw_[size_t(op.var)] = {p_ + pos_, len};
            }
            pos_ += len;
            return 1;
        }
        size_t bytes = size_t(op.bits / 8);
        if (n_ - pos_ < bytes)
            return -1;
        uint64_t u = 0;
        for (size_t i = 0; i < bytes; ++i) {
            // Bytes are gathered most significant first: bytes 01 02 give 0x0102 big-endian and
            // 0x0201 little-endian.
            size_t k = op.big ? i : bytes - 1 - i;
            u = (u << 8) | p_[pos_ + k];
        }
        pos_ += bytes;
        double v;
        if (op.type == 'f') {
            // The gathered bits are reinterpreted as an IEEE float of that width.
            if (bytes == 4) {
                uint32_t w = uint32_t(u);
                float f;
                memcpy(&f, &w, 4);
                v = f;
            } else {
                memcpy(&v, &u, 8);
            }
        } else if (op.type == 'i' && bytes < 8) {
            // Sign-extends narrow integers. For 16-bit FFFF, the sign bit is 8000, FFFF ^ 8000 =
            // 7FFF = 32767, and 32767 - 32768 = -1; 0001 gives 32769 - 32768 = 1.
            uint64_t sign = uint64_t(1) << (bytes * 8 - 1);
            v = double(int64_t(u ^ sign) - int64_t(sign));
        } else if (op.type == 'i') {
            v = double(int64_t(u));
        } else {
            v = double(u);
        }
        // A mismatch with the expected value fails the run, which rejects payloads that do not fit
        // the program.
        if (op.value) {
            double want;
            if (!eval(op.value.get(), &want) || want != v)
                return -1;
        }
        assign(op.var, v);
        return 1;
    }
    // Copies every variable that has a sample slot into samples_. count is the highest slot plus
    // one, and slots with no variable stay NaN: v0 and v3 give count 4, with v1 and v2 NaN. When
    // several slotted variables hold raw bytes, the one latest in vars wins.
    int sample() {
        size_t count = 0;
        const uint8_t *raw = nullptr;
        size_t raw_len = 0;
        int raw_index = -1;
        for (size_t i = 0; i < d_->vars.size(); ++i) {
            int slot = d_->sample_slot[i];
            if (slot < 0)
                continue;
            samples_[size_t(slot)] = vals_[i];
            count = std::max(count, size_t(slot) + 1);
            if (raw_[i].first) {
                raw = raw_[i].first;
                raw_len = raw_[i].second;
                raw_index = slot;
            }
        }
        // The sample is counted even without a callback.
        ++count_;
        if (!fn_)
            return 1;
        yub_Sample s{samples_.data(), count, raw, raw_len, raw_index};
        // A non-zero callback result becomes 0, which unwinds every exec and loop up to run.
        return fn_(user_, &s) ? 0 : 1;
    }
    // start is assigned once. With end, the loop runs while var < end, reading var as 0 when there
    // is none: start 0 and end 3 run the body for 0, 1 and 2. Without end, it runs while payload
    // remains. After each body an increment, default 1, is added when there is a var.
    int loop(const Op &op) {
        if (op.var >= 0 && op.start) {
            double v;
            if (!eval(op.start.get(), &v))
                return -1;
            assign(op.var, v);
        }
        for (;;) {
            // Each iteration also spends budget, so a loop whose body is empty still ends.
            if (budget_-- == 0)
                return -1;
            if (op.end) {
                double e;
                if (!eval(op.end.get(), &e))
                    return -1;
                double v = op.var >= 0 ? vals_[size_t(op.var)] : 0;
                if (!(v < e))
                    break;
            } else if (pos_ >= n_) {
                break;
            }
            size_t before = pos_;
            int r = exec(op.body);
            if (r <= 0)
                return r;
            if (op.var >= 0) {
                double inc = 1;
                if (op.inc && !eval(op.inc.get(), &inc))
                    return -1;
                vals_[size_t(op.var)] += inc;
            }
            // A data-driven loop that consumes nothing would never end.
            if (!op.end && pos_ == before)
                break;
        }
        return 1;
    }

    const yub_Decoder *d_;
    const uint8_t *p_;
    size_t n_;
    size_t pos_ = 0;
    yub_SampleFn fn_;
    void *user_;
    std::vector<double> vals_;
    std::vector<std::pair<const uint8_t *, size_t>> raw_;
    std::vector<double> samples_;
    uint64_t count_ = 0;
    uint64_t budget_ = 0;
};

} // namespace

// ---------------------------------------------------------------------------------------
// C interface

extern "C" {

// Returns null when allocation fails. The group attribute is interned at once, so it compares by
// pointer.
yub_Context *yub_context_new(void) {
    auto *ctx = new (std::nothrow) yub_Context;
    if (ctx)
        ctx->group_attr = yub_context_intern(ctx, "group");
    return ctx;
}

void yub_context_done(yub_Context *ctx) { delete ctx; }

// insert returns the existing element for a duplicate, so one name always gives the same pointer
// within a context.
yub_Symbol yub_context_intern(yub_Context *ctx, const char *name) {
    if (!ctx || !name)
        return nullptr;
    return ctx->names.insert(name).first->c_str();
}

yub_Symbol yub_context_group_attribute(yub_Context *ctx) { return ctx ? ctx->group_attr : nullptr; }

// Only for objects built on Object: views, documents, iterators and decoders. Contexts go to
// yub_context_done.
void yub_release(void *object) { delete static_cast<Object *>(object); }

// Null data with zero length is accepted as empty input.
yub_File *yub_file_open_mem(yub_Context *ctx, const void *data, size_t len) {
    if (!data && len)
        return nullptr;
    std::vector<uint8_t> bytes(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + len);
    return open_view(ctx, std::move(bytes));
}

yub_File *yub_file_open(yub_Context *ctx, const char *path) {
    if (!path || !*path)
        return nullptr;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // Only regular files are read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    for (;;) {
        // A read interrupted by a signal is retried; any other error abandons the open.
        ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            close(fd);
            return nullptr;
        }
        if (r == 0)
            break;
        bytes.insert(bytes.end(), buf, buf + r);
    }
    close(fd);
    return open_view(ctx, std::move(bytes));
}

size_t yub_file_block_count(const yub_File *f) { return f ? f->blocks.size() : 0; }

const yub_BlockInfo *yub_file_block(const yub_File *f, size_t i) {
    return f && i < f->blocks.size() ? &f->blocks[i] : nullptr;
}

uint64_t yub_file_damaged_bytes(const yub_File *f) { return f ? f->damaged_bytes : 0; }
size_t yub_file_damaged_runs(const yub_File *f) { return f ? f->damaged_runs : 0; }
uint64_t yub_file_length(const yub_File *f) { return f ? f->data.size() : 0; }

// The payload begins after the 12-byte header and is the block size less 20.
const uint8_t *yub_file_block_payload(const yub_File *f, size_t i, size_t *len) {
    if (!f || i >= f->blocks.size())
        return nullptr;
    const auto &b = f->blocks[i];
    if (len)
        *len = b.size - YUB_BLOCK_OVERHEAD;
    return f->data.data() + b.offset + 12;
}

// Joined in census order, which is file order. *len excludes the added NUL.
uint8_t *yub_file_group_bytes(const yub_File *f, uint32_t group, size_t *len) {
    if (!f)
        return nullptr;
    std::string joined;
    bool any = false;
    for (const auto &b : f->blocks)
        if (b.group == group) {
            any = true;
            joined.append(reinterpret_cast<const char *>(f->data.data() + b.offset + 12), b.size - YUB_BLOCK_OVERHEAD);
        }
    if (!any)
        return nullptr;
    if (len)
        *len = joined.size();
    return dup_bytes(joined.data(), joined.size());
}

// Points into the view and is NUL-terminated by std::string.
const char *yub_file_xml_text(const yub_File *f, size_t *len) {
    if (!f)
        return nullptr;
    if (len)
        *len = f->xml_text.size();
    return f->xml_text.c_str();
}

uint8_t *yub_tag_get_value_b(yub_File *f, const yub_Tag *t, size_t *len) {
    if (!f || !t)
        return nullptr;
    // A group tag whose group has no blocks gives an empty NUL-terminated buffer with *len 0, not
    // null.
    if (t->group >= 0 && t->group <= long(UINT32_MAX)) {
        size_t n = 0;
        uint8_t *b = yub_file_group_bytes(f, uint32_t(t->group), &n);
        if (!b)
            b = dup_bytes("", 0);
        if (b && len)
            *len = n;
        return b;
    }
    if (len)
        *len = t->xml->text.size();
    return dup_bytes(t->xml->text.data(), t->xml->text.size());
}

// The first tag with that id wins. No length is reported, so the text ends at the NUL that
// dup_bytes appends.
char *yub_get_tag(yub_File *f, const char *tag_id) {
    if (!f || !tag_id)
        return nullptr;
    for (const auto &t : f->tags)
        if (t->id == tag_id)
            return reinterpret_cast<char *>(yub_tag_get_value_b(f, t.get(), nullptr));
    return nullptr;
}

const yub_IdMap *yub_file_group_ids(const yub_File *f) { return f ? &f->groups : nullptr; }
const yub_IdMap *yub_file_decoder_ids(const yub_File *f) { return f ? &f->decoders : nullptr; }
const yub_IdMap *yub_file_channel_ids(const yub_File *f) { return f ? &f->channel_ids : nullptr; }
const yub_IdMap *yub_file_test_ids(const yub_File *f) { return f ? &f->tests : nullptr; }

// The set is ordered, so its last element is the highest id.
long yub_id_map_get_max_id(const yub_IdMap *m) { return m && !m->ids.empty() ? *m->ids.rbegin() : -1; }
size_t yub_id_map_count(const yub_IdMap *m) { return m ? m->ids.size() : 0; }
int yub_id_map_has(const yub_IdMap *m, long id) { return m && m->ids.count(id) ? 1 : 0; }

const yub_XmlElement *yub_xml_walk_next(const yub_File *f, const yub_XmlElement *prev) {
    return f ? yub_xml_doc_walk_next(&f->doc, prev) : nullptr;
}

const yub_XmlElement *yub_xml_root(const yub_Xml *doc) { return doc ? doc->root.get() : nullptr; }

const yub_XmlElement *yub_xml_doc_walk_next(const yub_Xml *doc, const yub_XmlElement *prev) {
    if (!doc || doc->order.empty())
        return nullptr;
    if (!prev)
        return doc->order[0];
    size_t next = prev->order + 1;
    // The identity check returns null for an element from another document whose order number
    // happens to be in range.
    if (next >= doc->order.size() || doc->order[prev->order] != prev)
        return nullptr;
    return doc->order[next];
}

const char *yub_xml_get_name(const yub_XmlElement *el) { return el ? el->name.c_str() : nullptr; }
const char *yub_xml_get_text(const yub_XmlElement *el) { return el ? el->text.c_str() : nullptr; }
const yub_XmlElement *yub_xml_parent(const yub_XmlElement *el) { return el ? el->parent : nullptr; }
size_t yub_xml_child_count(const yub_XmlElement *el) { return el ? el->children.size() : 0; }
const yub_XmlElement *yub_xml_child(const yub_XmlElement *el, size_t i) {
    return el && i < el->children.size() ? el->children[i].get() : nullptr;
}

const char *yub_xml_get_attribute(const yub_XmlElement *el, const char *name) { return attr_of(el, name); }
const char *yub_xml_get_attribute_s(const yub_XmlElement *el, yub_Symbol name) { return attr_of(el, name); }

// The context is not used. close_open is off, so unclosed elements fail the parse.
yub_Xml *yub_xml_parse_string(yub_Context *, const char *text) {
    if (!text)
        return nullptr;
    auto doc = std::make_unique<yub_Xml>();
    if (!parse_xml(text, strlen(text), doc.get(), false))
        return nullptr;
    return doc.release();
}

// Takes a snapshot of the view's channel pointers; the pointers stay valid while the view lives.
yub_Iterator *yub_get_all_channels(yub_File *f) {
    if (!f)
        return nullptr;
    auto *it = new (std::nothrow) yub_Iterator;
    if (it)
        for (const auto &c : f->channels)
            it->items.push_back(c.get());
    return it;
}

yub_Iterator *yub_get_tags(yub_File *f) {
    if (!f)
        return nullptr;
    auto *it = new (std::nothrow) yub_Iterator;
    if (it)
        for (const auto &t : f->tags)
            it->items.push_back(t.get());
    return it;
}

void *yub_iterator_next(yub_Iterator *it) {
    if (!it || it->pos >= it->items.size())
        return nullptr;
    return it->items[it->pos++];
}

long yub_get_id(const yub_Channel *c) { return c ? c->id : -1; }
const char *yub_get_name(const yub_Channel *c) { return c ? c->name : nullptr; }
const yub_XmlElement *yub_channel_xml(const yub_Channel *c) { return c ? c->xml : nullptr; }
const char *yub_tag_get_id(const yub_Tag *t) { return t ? t->id.c_str() : nullptr; }
long yub_tag_get_group(const yub_Tag *t) { return t ? t->group : -1; }
const yub_XmlElement *yub_tag_xml(const yub_Tag *t) { return t ? t->xml : nullptr; }

// Compiles the first decoder in document order, at any depth, and returns null if it is invalid,
// without trying later ones.
yub_Decoder *yub_decoder_new(yub_Context *, const yub_Xml *xml) {
    if (!xml)
        return nullptr;
    for (const yub_XmlElement *el : xml->order)
        if (el->name == "decoder")
            return compile_decoder(el);
    return nullptr;
}

// Compiles afresh on each call; each result is released separately.
yub_Decoder *yub_file_decoder(yub_File *f, long id) {
    if (!f)
        return nullptr;
    for (const yub_XmlElement *el : f->doc.order) {
        long v;
        if (el->name == "decoder" && parse_long(attr_of(el, "id"), &v) && v == id)
            return compile_decoder(el);
    }
    return nullptr;
}

uint32_t yub_decoder_signature(const yub_Decoder *d) { return d ? d->signature : 0; }

// A null payload with zero length runs over empty data.
long yub_decoder_run(const yub_Decoder *d, const void *payload, size_t len, yub_SampleFn fn, void *user) {
    if (!d || (!payload && len))
        return -1;
    Machine m(d, static_cast<const uint8_t *>(payload), len, fn, user);
    return m.run();
}

} // extern "C"
