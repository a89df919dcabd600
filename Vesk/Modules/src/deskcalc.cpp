// "DESKCALC": one channel computed from up to 256 inputs and constants by the postfix
// program the desktop compiled from the engineer's expression. The device never parses
// text; it checks the program once at set-up and runs it once per frame, vector-wise.
#include "modules/deskcalc.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "applcatn/sysflags.h"
#include "modules/modsupport.h"
#include "modules/setups.h"
#include "vesk/e_sample.h"

namespace {

// Names this module in log lines and in the ModWhere records that at() builds for every report.
const char kSource[] = "Vesk/Modules/Deskcalc";

// Pairs the source name with a fixed tag number, so that each report point can be told apart.
ModWhere at(unsigned long line) { return {kSource, line}; }

// The kind of one value on the stack. Numeric vectors hold float32 samples. Logical vectors hold
// one byte per sample, where 0 is false and any other value is true.
enum Kind : uint8_t { kNum = 0, kLog = 1 };

// One operation's signature: how many operands it pops, the kind every operand must have, and the
// kind of the value it pushes. Because operands and result each have a single kind, float (code
// 11) is the only row that turns logical values back into numeric ones.
struct OpRow {
    uint8_t operands;
    Kind operand;
    Kind result;
};

// Indexed by operation code (0 is none).
constexpr OpRow kOps[33] = {
    {0, kNum, kNum},
    {1, kNum, kNum}, {1, kLog, kLog}, {1, kNum, kNum}, {1, kNum, kNum},  // _- ! abs sqrt
    {1, kNum, kNum}, {1, kNum, kNum}, {1, kNum, kNum}, {1, kNum, kNum},  // sin cos log log10
    {1, kNum, kNum}, {1, kNum, kNum}, {1, kLog, kNum},                   // exp sgn float
    {2, kNum, kNum}, {2, kNum, kNum}, {2, kNum, kNum}, {2, kNum, kNum},  // + - * /
    {2, kNum, kNum},                                                     // ^
    {2, kNum, kLog}, {2, kNum, kLog}, {2, kNum, kLog}, {2, kNum, kLog},  // > < >= <=
    {2, kNum, kLog}, {2, kNum, kLog},                                    // == !=
    {2, kLog, kLog}, {2, kLog, kLog},                                    // && ||
    {1, kNum, kNum}, {1, kNum, kNum}, {1, kNum, kNum}, {1, kNum, kNum},  // tan asin acos atan
    {2, kNum, kNum},                                                     // %
    {1, kNum, kNum}, {1, kNum, kNum}, {1, kNum, kNum},                   // floor ceil round
};

// Matches the NumInputChs range read in setup and the limit enforced by the check.
constexpr uint32_t kMaxInputs = 256;

} // namespace

// Validates a program without evaluating it. The tokens are replayed on a stack of kinds only, so
// every index, depth and operand kind is proven before deskcalc_run, which checks nothing, ever
// sees the program. Returns nullptr on acceptance, else a fixed message. Example: a numeric input,
// a constant and operation 17 push kNum, push kNum, then pop both and push kLog; depth ends at 1
// on an operation whose logical result suits a uint8 output.
extern "C" const char *deskcalc_check(const DeskcalcProgram *p)
{
    // A null program is refused first, so the later tests read fields of a real program only.
    if (!p || p->inputs < 1 || p->inputs > kMaxInputs)
        return "NumInputChs is not 1 to 256";
    if (p->output_type != E_SAMPLE_FLOAT32 && p->output_type != E_SAMPLE_UINT8)
        return "the output is neither float32 nor logical";
    if (p->tokens < 1 || !p->types || !p->values)
        return "no tokens";
    // The kinds on the stack; the depth never passes S, so S places are enough.
    Kind kinds[4096];
    // StackSize must fit both this kinds array and the 4096 operand pointers in deskcalc_run;
    // sizeof gives 4096 because Kind is one byte.
    if (p->stack < 1 || p->stack > sizeof kinds)
        return "StackSize out of range";
    uint32_t depth = 0;
    int32_t last = -1;
    for (uint32_t j = 0; j < p->tokens; ++j) {
        const int32_t type = p->types[j], v = p->values[j];
        if (type == DESKCALC_INPUT_NUMERIC || type == DESKCALC_INPUT_LOGICAL) {
            // The signed test comes first, so a negative index is refused before the unsigned
            // comparison.
            if (v < 0 || static_cast<uint32_t>(v) >= p->inputs)
                return "an input index beyond the inputs";
            const uint32_t want = type == DESKCALC_INPUT_NUMERIC ? E_SAMPLE_FLOAT32 : E_SAMPLE_UINT8;
            // The token's kind must match the sample type its input node delivers, because
            // evaluation reads those samples through that view without any conversion.
            if (p->input_types[v] != want)
                return "an input of another kind than its token";
            // A push is refused once depth reaches StackSize, so depth never exceeds it and the
            // kinds array stays in bounds.
            if (depth >= p->stack)
                return "the stack grows beyond StackSize";
            kinds[depth++] = type == DESKCALC_INPUT_NUMERIC ? kNum : kLog;
        } else if (type == DESKCALC_CONSTANT) {
            if (v < 0 || static_cast<uint32_t>(v) >= p->constants)
                return "a constant index beyond NumFloats";
            if (depth >= p->stack)
                return "the stack grows beyond StackSize";
            kinds[depth++] = kNum;
        } else if (type == DESKCALC_OPERATION) {
            // Code 0 is the table's empty row, so the valid codes run from 1 to 32, the last index
            // of kOps.
            if (v < 1 || v > 32)
                return "an operation code outside 1 to 32";
            const OpRow &op = kOps[v];
            if (depth < op.operands)
                return "an operation lacks an operand";
            // k = 0 is the top of the stack, which is the second operand of a binary operation;
            // both operands must have the operation's operand kind.
            for (uint32_t k = 0; k < op.operands; ++k)
                if (kinds[depth - 1 - k] != op.operand)
                    return "an operand of the wrong kind";
            // Popping and then pushing leaves depth at 1 or more. A binary operation lowers depth
            // by one; a unary one keeps it.
            depth -= op.operands;
            kinds[depth++] = op.result;
        } else {
            continue;  // skipped by the evaluation as well
        }
        // A push resets last to -1, so only a program whose final counted token is an operation
        // passes the test below.
        last = type == DESKCALC_OPERATION ? v : -1;
    }
    if (last < 0)
        return "the program does not end on an operation";
    // A single value must remain. For example, "a b c +" ends on an operation but leaves depth 2,
    // so it is refused.
    if (depth != 1)
        return "the program leaves more than one value";
    const Kind want = p->output_type == E_SAMPLE_UINT8 ? kLog : kNum;
    // That sole value is the last operation's result, so the table's result kind decides whether
    // it suits the output type.
    if (kOps[last].result != want)
        return "the result is not of the output's kind";
    return nullptr;
}

namespace {

// Unary numeric helper. Each sample is widened to double for the library call and narrowed back to
// float when stored.
template <class F>
void num1(const float *a, float *r, uint32_t n, F f)
{
    for (uint32_t i = 0; i < n; ++i)
        r[i] = static_cast<float>(f(static_cast<double>(a[i])));
}

// Binary numeric helper with the same widening. r may be the same memory as a, because index i is
// read before r[i] is written.
template <class F>
void num2(const float *a, const float *b, float *r, uint32_t n, F f)
{
    for (uint32_t i = 0; i < n; ++i)
        r[i] = static_cast<float>(f(static_cast<double>(a[i]), static_cast<double>(b[i])));
}

// Comparisons run on the float values and store 1 or 0 as logical bytes.
template <class F>
void cmp2(const float *a, const float *b, uint8_t *r, uint32_t n, F f)
{
    for (uint32_t i = 0; i < n; ++i)
        r[i] = f(a[i], b[i]) ? 1 : 0;
}

// Negates by flipping the sign bit alone, with no arithmetic: 0 becomes -0 and a NaN stays NaN.
float flip_sign(float v)
{
    uint32_t bits;
    memcpy(&bits, &v, 4);
    bits ^= 0x80000000u;
    memcpy(&v, &bits, 4);
    return v;
}

// Applies one operation to n samples. The operand and result pointers are viewed both as float
// arrays and as byte arrays; each case uses only the views that its table row's kinds call for. b
// is null for unary codes and is never read by them.
void run_op(int32_t code, const void *av, const void *bv, void *rv, uint32_t n)
{
    const auto *a = static_cast<const float *>(av);
    const auto *b = static_cast<const float *>(bv);
    auto *r = static_cast<float *>(rv);
    const auto *la = static_cast<const uint8_t *>(av);
    const auto *lb = static_cast<const uint8_t *>(bv);
    auto *lr = static_cast<uint8_t *>(rv);
    switch (code) {
    case 1:
        for (uint32_t i = 0; i < n; ++i)
            r[i] = flip_sign(a[i]);
        break;
    case 2:
        for (uint32_t i = 0; i < n; ++i)
            lr[i] = la[i] == 0 ? 1 : 0;
        break;
    case 3: num1(a, r, n, [](double x) { return fabs(x); }); break;
    // A negative operand gives NaN without the library's math error.
    case 4: num1(a, r, n, [](double x) { return x < 0 ? NAN : sqrt(x); }); break;
    case 5: num1(a, r, n, [](double x) { return sin(x); }); break;
    case 6: num1(a, r, n, [](double x) { return cos(x); }); break;
    case 7: num1(a, r, n, [](double x) { return log(x); }); break;
    case 8: num1(a, r, n, [](double x) { return log10(x); }); break;
    case 9: num1(a, r, n, [](double x) { return exp(x); }); break;
    // sgn maps negatives to -1, zero to 0 and everything else to 1. A NaN fails both tests and so
    // yields 1.
    case 10: num1(a, r, n, [](double x) { return x < 0 ? -1.0 : x == 0 ? 0.0 : 1.0; }); break;
    case 11:
        // Backward: the 4-byte results may overwrite the 1-byte operands of the same
        // level, and each operand byte is read before any result reaches it.
        for (uint32_t i = n; i-- > 0;)
            r[i] = static_cast<float>(la[i]);
        break;
    case 12: num2(a, b, r, n, [](double x, double y) { return x + y; }); break;
    case 13: num2(a, b, r, n, [](double x, double y) { return x - y; }); break;
    case 14: num2(a, b, r, n, [](double x, double y) { return x * y; }); break;
    case 15: num2(a, b, r, n, [](double x, double y) { return x / y; }); break;
    case 16: num2(a, b, r, n, [](double x, double y) { return pow(x, y); }); break;
    case 17: cmp2(a, b, lr, n, [](float x, float y) { return x > y; }); break;
    case 18: cmp2(a, b, lr, n, [](float x, float y) { return x < y; }); break;
    case 19: cmp2(a, b, lr, n, [](float x, float y) { return x >= y; }); break;
    case 20: cmp2(a, b, lr, n, [](float x, float y) { return x <= y; }); break;
    case 21: cmp2(a, b, lr, n, [](float x, float y) { return x == y; }); break;
    case 22: cmp2(a, b, lr, n, [](float x, float y) { return x != y; }); break;
    case 23:
        for (uint32_t i = 0; i < n; ++i)
            lr[i] = la[i] != 0 && lb[i] != 0 ? 1 : 0;
        break;
    case 24:
        for (uint32_t i = 0; i < n; ++i)
            lr[i] = la[i] != 0 || lb[i] != 0 ? 1 : 0;
        break;
    case 25: num1(a, r, n, [](double x) { return tan(x); }); break;
    case 26:
        // Operands at or beyond ±1 get the bound result directly, so asin is called only inside
        // its domain.
        for (uint32_t i = 0; i < n; ++i)
            r[i] = a[i] >= 1 ? 1.5707964f : a[i] <= -1 ? -1.5707964f : static_cast<float>(asin(static_cast<double>(a[i])));
        break;
    case 27:
        // As for asin: 1 and above give 0, -1 and below give the other bound, and acos is called
        // only strictly inside.
        for (uint32_t i = 0; i < n; ++i)
            r[i] = a[i] >= 1 ? 0.0f : a[i] <= -1 ? 3.1415927f : static_cast<float>(acos(static_cast<double>(a[i])));
        break;
    case 28: num1(a, r, n, [](double x) { return atan(x); }); break;
    // A zero divisor or an infinite dividend gives NaN without the library's math error.
    case 29: num2(a, b, r, n, [](double x, double y) { return y == 0 || isinf(x) ? NAN : fmod(x, y); }); break;
    case 30: num1(a, r, n, [](double x) { return floor(x); }); break;
    case 31: num1(a, r, n, [](double x) { return ceil(x); }); break;
    // rint rounds in the current rounding mode. In the default mode halves go to even, so 2.5
    // gives 2 and 3.5 gives 4.
    case 32: num1(a, r, n, [](double x) { return rint(x); }); break;
    default: break;  // refused by the check
    }
}

} // namespace

// Evaluates an accepted program over count samples and makes no checks of its own. Pushes store
// pointers to the input or constant vectors. Each operation writes into the stack level where its
// first operand sat, with levels laid out count floats apart in stack_block. The final token
// instead writes straight into out. Example with count 64: an operation at depth 3 pops two
// values, leaves top at 1, and writes at stack_block + 64.
extern "C" void deskcalc_run(const DeskcalcProgram *p, const void *const *inputs, const float *const *constants,
                             float *stack_block, uint32_t count, void *out)
{
    const void *operand[4096];
    // -1 means the stack is empty; the first push makes top 0.
    int32_t top = -1;
    for (uint32_t j = 0; j < p->tokens; ++j) {
        const int32_t type = p->types[j], v = p->values[j];
        const bool last = j + 1 == p->tokens;
        if (type == DESKCALC_INPUT_NUMERIC || type == DESKCALC_INPUT_LOGICAL) {
            operand[++top] = inputs[v];
        } else if (type == DESKCALC_CONSTANT) {
            operand[++top] = constants[v];
        } else if (type == DESKCALC_OPERATION) {
            const void *a = operand[top], *b = nullptr;
            // For a binary operation the deeper value is the first operand, so a - b takes the
            // vector pushed earlier as a.
            if (kOps[v].operands == 2) {
                b = a;
                a = operand[--top];
            }
            // Levels are spaced by count, not by the frame size. Since count never exceeds the
            // frame size, StackSize levels fit the block sized in setup.
            float *level = stack_block + static_cast<size_t>(top) * count;
            void *result = last ? out : level;
            run_op(v, a, b, result, count);
            // The level pointer replaces the operands, so the next operation reads this result
            // from there.
            operand[top] = level;
        }
    }
}

namespace {

// Module state created by setup_DESKCALC and installed in the slot. self holds the state's own
// address for mod_check_self. program points into input_types, types and values, so those arrays
// must live as long as the state.
struct Deskcalc {
    Deskcalc *self;
    DataNode *node;
    uint32_t inputs;
    uint32_t frame_size;
    uint32_t output_type;
    DeskcalcProgram program;
    uint32_t *input_types;
    int32_t *types, *values;
    const void **input_samples;
    float **constant_vectors;
    float *constant_block;
    float *stack_block;
    DataFrame **frames;
};

// Frees every owned array. Because free on a null member does nothing, a partly built state from
// setup can be passed here. self is cleared before the block itself is freed.
void free_state(Deskcalc *s)
{
    if (!s)
        return;
    free(s->input_types);
    free(s->types);
    free(s->values);
    free(s->input_samples);
    free(s->constant_vectors);
    free(s->constant_block);
    free(s->stack_block);
    free(s->frames);
    s->self = nullptr;
    free(s);
}

// Runs the program on one set of frames. It fills s->frames for all inputs, evaluates into a new
// output frame, and publishes that frame with the sequence of the last input's frame.
void deskcalc_process(void *state, List *work)
{
    auto *s = static_cast<Deskcalc *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(100))) {
        mod_drain(work);
        return;
    }
    // When mod_take gives false, nothing is held here and the call ends without output.
    if (!mod_take(work, s->frames, s->inputs, true, at(105)))
        return;
    // Only the first frame's count is read, and it is used as the length for every input.
    const uint32_t count = s->frames[0]->count;
    // The stack and constant vectors hold F samples a level.
    if (count > s->frame_size) {
        sys_logf(0, "%s: input frame of %lu samples, at most %lu expected", kSource,
                 static_cast<unsigned long>(count), static_cast<unsigned long>(s->frame_size));
        mod_free_frames(s->frames, s->inputs);
        mod_report(at(110), ERR_Internal);
        return;
    }
    const uint32_t sequence = s->frames[s->inputs - 1]->sequence;
    // Capacity is the full frame size, at 1 byte per sample for a logical output and 4 for
    // float32.
    DataFrame *out = mod_new_frame(s->frame_size, s->output_type == E_SAMPLE_UINT8 ? 1 : 4, at(115));
    if (!out) {
        mod_free_frames(s->frames, s->inputs);
        return;
    }
    // input_samples is reused every frame. Its pointers stay valid only until the frames are
    // freed, which happens after the run.
    for (uint32_t i = 0; i < s->inputs; ++i)
        s->input_samples[i] = s->frames[i]->samples;
    // Only this frame's evaluation may raise the math error.
    errno = 0;
    deskcalc_run(&s->program, s->input_samples, s->constant_vectors, s->stack_block, count, out->samples);
    // errno is read at once, before the frame calls below could change it.
    const int math = errno;
    mod_free_frames(s->frames, s->inputs);
    // A frame with no samples is dropped rather than published.
    if (count == 0) {
        frame_free(out);
    } else {
        out->count = count;
        out->sequence = sequence;
        frame_publish(s->node, out);
    }
    // The math error is reported after the output is handled, so the frame holding the affected
    // values is still published.
    if (math == EDOM || math == ERANGE)
        mod_report(at(120), ERR_MathException);
}

// Frees the state only when mod_check_self accepts it.
void deskcalc_finish(void *state)
{
    auto *s = static_cast<Deskcalc *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(200)))
        return;
    free_state(s);
}

// The token array from its string: each character's code minus 65.
bool token_string(Profile *p, const char *key, uint32_t tokens, int32_t *into)
{
    const char *text = prof_get(p, key);
    // The string's length must equal NumTokens exactly. Each character maps to its code minus 65,
    // so 'A' gives 0 and 'D' gives 3.
    if (!text || strlen(text) != tokens) {
        sys_logf(0, "%s: \"%s\" does not hold %lu characters", kSource, key, static_cast<unsigned long>(tokens));
        mod_report(at(400), ERR_BadRequest);
        return false;
    }
    for (uint32_t j = 0; j < tokens; ++j)
        into[j] = static_cast<int32_t>(static_cast<unsigned char>(text[j])) - 65;
    return true;
}

} // namespace

// Builds the module from the profile in this order: read and range-check the keys, allocate the
// state, connect the inputs, fill the constants, decode the two token strings, check the program,
// and only then create the output node and install the callbacks. Any failure frees the partial
// state and leaves the slot untouched.
extern "C" void setup_DESKCALC(void *vslot, Profile *p)
{
    auto *slot = static_cast<ModuleSlot *>(vslot);
    if (!slot || !p) {
        mod_report(at(300), ERR_BadRequest);
        return;
    }
    long long inputs = 0, type = 0, tokens = 0, floats = 0, stack = 0;
    uint32_t frame_size = 0;
    if (!mod_key_int(p, "NumInputChs", 1, kMaxInputs, &inputs, at(305)) ||
        !mod_key_int(p, "odtype.0", 0, 0xFFFF, &type, at(306)) || !mod_frame_size(p, &frame_size, at(307)) ||
        !mod_key_int(p, "NumTokens", 1, 0x10000, &tokens, at(308)) ||
        !mod_key_int(p, "NumFloats", 0, 0x10000, &floats, at(309)) ||
        !mod_key_int(p, "StackSize", 1, 4096, &stack, at(310)))
        return;
    if (type != E_SAMPLE_FLOAT32 && type != E_SAMPLE_UINT8) {
        sys_logf(0, "%s: output sample type %lld", kSource, type);
        mod_report(at(315), ERR_BadRequest);
        return;
    }
    // calloc zeroes every pointer, so free_state can be called safely at any later failure.
    auto *s = static_cast<Deskcalc *>(calloc(1, sizeof(Deskcalc)));
    if (!s) {
        mod_report(at(320), ERR_Memory);
        return;
    }
    s->self = s;
    const auto n = static_cast<size_t>(inputs), t = static_cast<size_t>(tokens), c = static_cast<size_t>(floats);
    s->inputs = static_cast<uint32_t>(inputs);
    s->frame_size = frame_size;
    s->output_type = static_cast<uint32_t>(type);
    s->input_types = static_cast<uint32_t *>(calloc(n, sizeof(uint32_t)));
    s->types = static_cast<int32_t *>(calloc(t, sizeof(int32_t)));
    s->values = static_cast<int32_t *>(calloc(t, sizeof(int32_t)));
    s->input_samples = static_cast<const void **>(calloc(n, sizeof(void *)));
    s->frames = static_cast<DataFrame **>(calloc(n, sizeof(DataFrame *)));
    // At least one element is allocated even when NumFloats is 0, so a null result always means
    // the allocation failed.
    s->constant_vectors = static_cast<float **>(calloc(c ? c : 1, sizeof(float *)));
    // Each constant gets a full frame-length vector, so operations read constants exactly like
    // inputs. For example, NumFloats 2 with frame size 100 gives 200 floats, with vector k
    // starting at k × 100.
    s->constant_block = static_cast<float *>(calloc(c ? c * frame_size : 1, sizeof(float)));
    // Holds StackSize levels of frame-size floats; deskcalc_run places level i at i × count.
    s->stack_block = static_cast<float *>(calloc(static_cast<size_t>(stack) * frame_size, sizeof(float)));
    if (!s->input_types || !s->types || !s->values || !s->input_samples || !s->frames || !s->constant_vectors ||
        !s->constant_block || !s->stack_block) {
        free_state(s);
        mod_report(at(325), ERR_Memory);
        return;
    }
    static const uint32_t kTypes[] = {E_SAMPLE_FLOAT32, E_SAMPLE_UINT8};
    for (size_t i = 0; i < n; ++i) {
        char key[32];
        snprintf(key, sizeof key, "inode.%lu", static_cast<unsigned long>(i));
        DataNode *node = mod_input(slot, p, key, kTypes, 2, at(330));
        if (!node) {
            free_state(s);
            return;
        }
        // Recorded so that the check can match each input token against the type its node
        // delivers.
        s->input_types[i] = node->sample_type;
    }
    for (size_t k = 0; k < c; ++k) {
        char key[32];
        snprintf(key, sizeof key, "float.%lu", static_cast<unsigned long>(k));
        double v = 0;
        if (!mod_key_real(p, key, &v, at(335))) {
            free_state(s);
            return;
        }
        s->constant_vectors[k] = s->constant_block + k * frame_size;
        for (uint32_t i = 0; i < frame_size; ++i)
            s->constant_vectors[k][i] = static_cast<float>(v);
    }
    if (!token_string(p, "tokenTypeStr", static_cast<uint32_t>(t), s->types) ||
        !token_string(p, "tokenEnumStr", static_cast<uint32_t>(t), s->values)) {
        free_state(s);
        return;
    }
    // Positional initializer: the values must follow the field order of DeskcalcProgram.
    s->program = {s->inputs, s->input_types, static_cast<uint32_t>(t), s->types, s->values,
                  static_cast<uint32_t>(c), static_cast<uint32_t>(stack), s->output_type};
    // A program from a peer is refused here, never run: the evaluation trusts it.
    if (const char *why = deskcalc_check(&s->program)) {
        sys_logf(0, "%s: program refused: %s", kSource, why);
        free_state(s);
        mod_report(at(340), ERR_BadRequest);
        return;
    }
    const bool logical = s->output_type == E_SAMPLE_UINT8;
    if (!(s->node = mod_output(p, "onode.0", s->output_type, logical ? 1.0f : NAN, 0.0f, p, 7220, at(345)))) {
        free_state(s);
        return;
    }
    // The slot receives the state and callbacks only after every step has succeeded.
    slot->state = s;
    slot->process = deskcalc_process;
    slot->finish = deskcalc_finish;
}
