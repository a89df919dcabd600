// The characterization data view: a board's calibration block read field by field into
// an ini-like text, and the raw block saved as a binary characterization file.
#include <ctype.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "format.h"
#include "hardui.h"
#include "qemchartext.h"
#include "qempcfile.h"

namespace {

// The numbers passed to HrdString in this file are string ids whose text lives elsewhere. The
// three control ids tie kItems to the message map and to the SubclassDlgItem calls in
// OnInitDialog.
constexpr UINT IDD_CHARDATA = 723;
constexpr int IDC_CD_TEXT = 28101;
constexpr int IDC_CD_SAVE = 28006;

// OnInitDialog's switch sends any kind other than kHiLev, kLoLev and kHlss to the bridge builders.
// HrdCharDataText and HrdCharFileName return an empty string first, because HrdCharBlockLength
// gives 0 for a kind missing from kKinds.
enum Kind : int { kHiLev = 2, kLoLev = 3, kHlss = 9, kBridge = 13 };

// One row per block kind: length is how many bytes OnSave writes, title is the HrdString id of the
// window caption, and prefix starts the file name that HrdCharFileName proposes.
struct KindInfo {
    int kind;
    size_t length;
    int title;
    const char *prefix;
};
constexpr KindInfo kKinds[] = {
    {kHiLev, sizeof(HiLevCharData), 68, "xhlb"},
    {kLoLev, sizeof(LoLevCharData), 69, "xllb"},
    {kHlss, sizeof(HlssCharData), 70, "xhls"},
    {kBridge, sizeof(BridgeCharData), 92, "xbrg"}};

// Linear search of kKinds. A kind that is not listed gets the first row, so an unknown kind is
// given the hi-lev title and length, while HrdCharBlockLength returns 0 for it.
const KindInfo &infoOf(int kind) {
    for (const KindInfo &k : kKinds)
        if (k.kind == kind)
            return k;
    return kKinds[0];
}

// Layout in dialog units. The read-only multiline edit receives the built text, Save reaches
// OnSave through the message map, and Exit is IDOK, so it closes the dialog without saving.
const AfxDlgItem kItems[] = {
    {IDC_CD_TEXT, AfxCtl::Edit, ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_BORDER | WS_TABSTOP, "", 7, 7, 300, 200},
    {IDC_CD_SAVE, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "&Save", 90, 214, 56, 14},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "Exit", 166, 214, 56, 14},
};
const AfxDlgTemplate kTemplate = {IDD_CHARDATA, "", 314, 235, "Courier New", 8, kItems, sizeof kItems / sizeof kItems[0]};
// Runs once during static initialisation, so the template is registered before any CDlgCharData
// asks for IDD_CHARDATA.
const bool g_registered = [] {
    AfxRegisterTemplates(&kTemplate, 1);
    return true;
}();

// The last byte of a text field of a block, where the view ends the text.
#define LAST_BYTE(type, field) (offsetof(type, field) + sizeof(type::field) - 1)

// The block's fields, little-endian, at their offsets.
float f32(const uint8_t *b, size_t at) {
    // The four bytes are combined low byte first, so the result does not depend on the host's byte
    // order or on alignment. memcpy then reinterprets the bits: on an IEEE-754 float, bytes 00 00
    // 80 3F give 0x3F800000, which reads as 1.0.
    const uint32_t v = static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
                       (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
    float f;
    memcpy(&f, &v, sizeof f);
    return f;
}
// The same low-byte-first assembly without reinterpretation. header uses it for the checksum.
uint32_t u32(const uint8_t *b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
// A text field whose last byte the builder has made 0.
std::string textAt(const uint8_t *b, size_t at) { return reinterpret_cast<const char *>(b + at); }

// HrdString(text) is the format and value is its one argument. A CRLF is added so the edit control
// breaks the line.
std::string line(int text, const std::string &value) { return FormatString(HrdString(text), value.c_str()) + "\r\n"; }

// A section of channel lines: the value at each channel's offset, plus the nominal.
std::string section(const char *head, const uint8_t *b, size_t first, size_t stride, int channels,
                    double nominal = 0.0) {
    // Each section starts with an empty line and then its heading, so sections appear separated in
    // the text.
    std::string t = std::string("\r\n") + head + "\r\n";
    // Channel c is read at first + stride*c and labelled from ch01. For example, with first 100
    // and stride 16, c = 2 reads offset 132 and prints "ch03". The nominal is added, so a stored
    // 0.002 with nominal 2.0 prints 2.002.
    for (int c = 0; c < channels; ++c)
        t += FormatString("ch%02d = %g\r\n", c + 1,
                          static_cast<double>(f32(b, first + stride * static_cast<size_t>(c))) + nominal);
    return t;
}
// A calibration section's heading and the value a board without calibration holds.
struct GainField {
    // Printed as the section heading, unchanged.
    const char *head;
    // section adds this to each stored value. A nominal of 0.0 prints the stored number unchanged.
    double nominal;
};

// Works like section without a nominal: each value is multiplied by 1000 and printed with %+g so
// it always carries a sign. A stored 0.0015 prints "+1.5".
std::string millivolts(const char *head, const uint8_t *b, size_t first, size_t stride, int channels) {
    std::string t = std::string("\r\n") + head + "\r\n";
    for (int c = 0; c < channels; ++c)
        t += FormatString("ch%02d = %+g\r\n", c + 1,
                          static_cast<double>(f32(b, first + stride * static_cast<size_t>(c))) * 1000.0);
    return t;
}

// The text builders of each block kind, apart from the window.
struct CharText {
    // Nonzero selects the lite builders. It also makes bridge leave out the analog output slope.
    int m_Lite;
    int m_Kind;
    uint8_t *m_pBlock;
    // nist maps 1, 2 and 3 to strings 78, 79 and 80, and prints "?" for any other value.
    int16_t m_LockState;
    // Used only by bridge, and only on the full board.
    int m_AnalogOutputs;

    // terminate must run before header and nist, because textAt reads up to the first zero byte.
    // The text is the header, two scalar lines, four 16-channel sections and then the NIST lines.
    std::string BuildHiLev() {
        uint8_t *b = m_pBlock;
        using D = HiLevCharData;
        terminate({LAST_BYTE(D, serial), LAST_BYTE(D, version), LAST_BYTE(D, nistMeterSerial),
                   LAST_BYTE(D, nistNumber), LAST_BYTE(D, nistDate), LAST_BYTE(D, charDate)});
        std::string t = header(b, offsetof(D, version), offsetof(D, charDate), offsetof(D, checksum));
        t += FormatString("\r\nvolt_20 = %g\r\n", static_cast<double>(f32(b, offsetof(D, volt_20))));
        t += FormatString("volt_plus10 = %g\r\n", static_cast<double>(f32(b, offsetof(D, volt_plus10))));
        const char *heads[4] = {"[iu_v]", "[iu_z]", "[iu_v_d]", "[iu_z_d]"};
        // Each channel record holds exactly four 4-byte floats, so section s reads offset 4*s
        // within each record. For example, ch02 of [iu_z] lies at channel +
        // sizeof(HiLevCharChannel) + 4.
        static_assert(sizeof(HiLevCharChannel) == sizeof heads / sizeof heads[0] * 4);
        constexpr auto kFirst = offsetof(D, channel);
        for (int s = 0; s < 4; ++s)
            t += section(heads[s], b, kFirst + 4 * static_cast<size_t>(s), sizeof(HiLevCharChannel), 16);
        return t + nist(b, offsetof(D, nistMeterSerial));
    }

    // Eight channels. Each call to next reads the float 4*field bytes into every channel record
    // and then advances field. The order of the calls therefore has to follow the float order of
    // LoLevCharChannel.
    std::string BuildLoLev() {
        uint8_t *b = m_pBlock;
        using D = LoLevCharData;
        terminate({LAST_BYTE(D, serial), LAST_BYTE(D, version), LAST_BYTE(D, nistMeterSerial),
                   LAST_BYTE(D, nistNumber), LAST_BYTE(D, nistDate), LAST_BYTE(D, charDate)});
        std::string t = header(b, offsetof(D, version), offsetof(D, charDate), offsetof(D, checksum));
        constexpr size_t kFirst = offsetof(D, channel), kStride = sizeof(LoLevCharChannel);
        // After 11 named, 12 gf2, 12 os, 16 resistance and 2 inverter sections, field has reached
        // 53, so 53 floats are read from each record.
        size_t field = 0;
        auto next = [&](const std::string &head) {
            t += section(head.c_str(), b, kFirst + 4 * field, kStride, 8);
            ++field;
        };
        for (const char *head : {"[volt_20]", "[volt_plus10]", "[volt_10]", "[volt_plus5]", "[volt_5]",
                                 "[volt_plus2p5]", "[iu_v]", "[gain1_1]", "[gain1_10]", "[gain1_100]", "[gain1_1000]"})
            next(head);
        for (unsigned long bit = 1; bit <= 12; ++bit)
            next(FormatString("[gf2 bit %02lu]", bit));
        for (unsigned long bit = 1; bit <= 12; ++bit)
            next(FormatString("[os bit %02lu]", bit));
        // %4lu only sets a minimum width, so 1200000 still prints all seven digits.
        const unsigned long nominals[8] = {10000, 20000, 40000, 80000, 160000, 320000, 640000, 1200000};
        for (const char *wires : {"4wire", "6wire"})
            for (unsigned long n : nominals)
                next(FormatString("[resist %s (nominal %4lu Ohm)]", wires, n));
        next("[gain_inv_out]");
        next("[gain_inv_in]");
        return t + nist(b, offsetof(D, nistMeterSerial));
    }

    std::string BuildHlss() {
        // Full board: 16 channels with twelve gain fields per record, followed by the input
        // offset.
        constexpr size_t kFirst = offsetof(HlssCharData, channel), kStride = sizeof(HlssCharChannel);
        static constexpr GainField kFields[12] = {
            {"[unity gain_factor 1.0]", 1.0},        {"[gain_factor_atten1 0.125]", 0.125},
            {"[gain_factor_atten2 0.200]", 0.2},     {"[gain_factor_atten2 0.400]", 0.4},
            {"[gain_factor_atten2 0.800]", 0.8},     {"[gain_factor_gain1 2.0]", 2.0},
            {"[gain_factor_gain1 4.0]", 4.0},        {"[gain_factor_gain2 8.0]", 8.0},
            {"[gain_factor_offset_dac 1.0]", 1.0},   {"[analog_out_dac_slope 1.0]", 0.0},
            {"[excitation_dac_slope - 0.01]", 0.0},  {"[excitation_dac_offset 30.0]", 0.0}
        };
        // Makes the input offset sit at byte 48, right after the twelfth gain field. The 4*f
        // offsets of gainSections then line up with the struct.
        static_assert(offsetof(HlssCharFull, inputOffset) == 4 * (sizeof kFields / sizeof kFields[0]));
        const std::string t = gainSections(kFields, 12, kFirst, kStride, 16);
        return t + millivolts("[input_offset 0.0 (millivolts)]", m_pBlock,
                              kFirst + offsetof(HlssCharFull, inputOffset), kStride, 16);
    }

    std::string BuildHlssLite() {
        // Lite board: 4 channels, fifteen gain fields, then the input offset at byte 60.
        constexpr size_t kFirst = offsetof(HlssCharData, channel), kStride = sizeof(HlssCharChannel);
        static constexpr GainField kFields[15] = {
            {"[unity gain_factor 1.0]", 1.0},       {"[gain_factor_atten1 0.125]", 0.125},
            {"[gain_factor_atten2 0.200]", 0.2},    {"[gain_factor_atten2 0.400]", 0.4},
            {"[gain_factor_atten2 0.800]", 0.8},    {"[gain_factor_gain1 2.0]", 2.0},
            {"[gain_factor_gain1 4.0]", 4.0},       {"[gain_factor_gain1 5.0]", 5.0},
            {"[gain_factor_gain1 8.0]", 8.0},       {"[gain_factor_gain1 10.0]", 10.0},
            {"[gain_factor_gain1 16.0]", 16.0},     {"[gain_factor_gain1 32.0]", 32.0},
            {"[gain_factor_offset_dac 1.0]", 1.0},  {"[excitation_dac_slope - 0.01]", 0.0},
            {"[excitation_dac_offset 30.0]", 0.0}
        };
        static_assert(offsetof(HlssCharLite, inputOffset) == 4 * (sizeof kFields / sizeof kFields[0]));
        std::string t = gainSections(kFields, 15, kFirst, kStride, 4);
        t += millivolts("[input_offset 0.0 (millivolts)]", m_pBlock, kFirst + offsetof(HlssCharLite, inputOffset),
                        kStride, 4);
        // Len counts the text built so far, including each CRLF as two bytes, but not the Len line
        // itself.
        return t + FormatString("Len = %d\r\n", static_cast<int>(t.size()));
    }

    // The two bridge views differ only in channel count, 16 or 4. Lite also removes the analog
    // slope in bridge.
    std::string BuildBridge() { return bridge(16); }
    std::string BuildBridgeLite() { return bridge(4); }

    // The board's name, then one section per field: field f's value of each channel lies
    // 4 * f bytes after first, the channels stride bytes apart; the field at skip is left out.
    std::string gainSections(const GainField *fields, size_t count, size_t first, size_t stride, int channels,
                             size_t skip = SIZE_MAX) {
        // One terminate call serves both hlss and bridge blocks, because the static_assert proves
        // their serial fields have the same offset and size.
        terminate({LAST_BYTE(HlssCharData, serial)});
        static_assert(offsetof(HlssCharData, serial) == offsetof(BridgeCharData, serial) &&
                      sizeof(HlssCharData::serial) == sizeof(BridgeCharData::serial));
        std::string t = line(73, textAt(m_pBlock, 0));
        for (size_t f = 0; f < count; ++f)
            if (f != skip)
                t += section(fields[f].head, m_pBlock, first + 4 * f, stride, channels, fields[f].nominal);
        return t;
    }
    // Writes a zero at each offset in the caller's block. Running it again changes nothing,
    // because those bytes are already zero.
    void terminate(std::initializer_list<size_t> at) {
        for (size_t i : at)
            m_pBlock[i] = 0;
    }
    // The text lines come from the version, date and offset-0 fields. The checksum is formatted
    // with HrdString(74) as the format and the u32 as its argument.
    std::string header(const uint8_t *b, size_t version, size_t date, size_t checksum) {
        return line(71, textAt(b, version)) + line(72, textAt(b, date)) + line(73, textAt(b, 0)) +
               FormatString(HrdString(74), u32(b, checksum)) + "\r\n";
    }
    // The three text lines are read at, at+16 and at+32 from the given offset. The lock state line
    // follows after an empty line.
    std::string nist(const uint8_t *b, size_t at) {
        const char *state = m_LockState == 1   ? HrdString(78)
                            : m_LockState == 2 ? HrdString(79)
                            : m_LockState == 3 ? HrdString(80)
                                               : "?";
        return "\r\n" + line(75, textAt(b, at)) + line(76, textAt(b, at + 16)) + line(77, textAt(b, at + 32)) + "\r\n" +
               line(81, state);
    }
    std::string bridge(int channels) {
        constexpr size_t kFirst = offsetof(BridgeCharData, channel), kStride = sizeof(BridgeCharChannel);
        // Twenty-two fields, with names and nominals matched by position to the floats of
        // BridgeCharChannel.
        static constexpr GainField kFields[22] = {
            {"[excitation 5.0]", 0.0},           {"[excitation 10.0]", 0.0},
            {"[unity gain_factor 1.0]", 1.0},     {"[gain_factor_gain1 10.0]", 10.0},
            {"[gain_factor_gain1 100.0]", 100.0}, {"[gain_factor_gain1 1000.0]", 1000.0},
            {"[gain_factor_atten 0.200]", 0.2},   {"[gain_factor_atten 0.400]", 0.4},
            {"[gain_factor_atten 0.800]", 0.8},   {"[gain_factor_gain2 2.0]", 2.0},
            {"[gain_factor_gain2 4.0]", 4.0},     {"[gain_factor_gain2 5.0]", 5.0},
            {"[gain_factor_gain2 8.0]", 8.0},     {"[gain_factor_gain2 10.0]", 10.0},
            {"[gain_factor_gain2 16.0]", 16.0},   {"[gain_factor_gain2 32.0]", 32.0},
            {"[gain_factor_offset_dac 1.0]", 1.0}, {"[analog_out_dac_slope 1.0]", 0.0},
            {"[shunt resistor 50000]", 0.0},      {"[shunt resistor 100000]", 0.0},
            {"[shunt resistor 200000]", 0.0},     {"[shunt resistor 500000]", 0.0}
        };
        // Proves that the channel record is exactly 22 floats (88 bytes), so field f is at 4*f.
        static_assert(4 * (sizeof kFields / sizeof kFields[0]) == sizeof(BridgeCharChannel));
        // The analog output slope only where the full board drives analog outputs.
        const size_t skip =
            m_Lite || !m_AnalogOutputs ? offsetof(BridgeCharChannel, analogOutDacSlope) / 4 : SIZE_MAX;
        return gainSections(kFields, 22, kFirst, kStride, channels, skip);
    }
    // The four characters after the serial number's first '-', when exactly four follow
    // and each is a letter or a digit (device data that becomes part of a path).
    std::string proposedTail() const {
        char serial[16];
        memcpy(serial, m_pBlock, 15);
        // The copy stops at 15 bytes and is terminated here, so a serial without a zero byte still
        // yields a bounded string for strchr and strlen.
        serial[15] = '\0';
        const char *dash = strchr(serial, '-');
        if (dash == nullptr || strlen(dash + 1) != 4)
            return "????";
        for (const char *p = dash + 1; *p != '\0'; ++p)
            if (!isalnum(static_cast<unsigned char>(*p)))
                return "????";
        return dash + 1;
    }

};

// Shows the text CharText builds and saves the raw block. The two controls are allocated in the
// constructor and deleted in the destructor. The block belongs to the caller.
class CDlgCharData : public CDialog {
public:
    CDlgCharData(CWnd *parent, int lite, int kind, uint8_t *block, int16_t lockState, int analogOutputs)
        : CDialog(IDD_CHARDATA, parent), m_Lite(lite), m_Kind(kind), m_pBlock(block), m_LockState(lockState),
          m_AnalogOutputs(analogOutputs), m_pText(new CEdit), m_pSave(new CButton) {}
    ~CDlgCharData() override {
        delete m_pText;
        delete m_pSave;
    }

    // The controls are subclassed before any text is set. The build zeros the text-field ends in
    // m_pBlock, and those zeros are part of what a later Save writes.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        m_pText->SubclassDlgItem(IDC_CD_TEXT, this);
        m_pSave->SubclassDlgItem(IDC_CD_SAVE, this);
        std::string text;
        switch (m_Kind) {
        case kHiLev: text = BuildHiLev(); break;
        case kLoLev: text = BuildLoLev(); break;
        case kHlss: text = m_Lite ? BuildHlssLite() : BuildHlss(); break;
        default: text = m_Lite ? BuildBridgeLite() : BuildBridge(); break;
        }
        // infoOf falls back to the first row, so an unknown kind shows the hi-lev title above
        // bridge text.
        SetWindowText(HrdString(infoOf(m_Kind).title));
        m_pText->SetWindowText(text.c_str());
        return TRUE;
    }

    // Each builder copies the current fields into a new CharText through text(), so the builds
    // keep no state between calls.
    virtual std::string BuildHiLev() { return text().BuildHiLev(); }
    virtual std::string BuildLoLev() { return text().BuildLoLev(); }
    virtual std::string BuildHlss() { return text().BuildHlss(); }
    virtual std::string BuildHlssLite() { return text().BuildHlssLite(); }
    virtual std::string BuildBridge() { return text().BuildBridge(); }
    virtual std::string BuildBridgeLite() { return text().BuildBridgeLite(); }

    // Proposes the name from HrdCharFileName, lets the user change it, checks write access and
    // then replaces the file with info.length bytes of the block.
    void OnSave() {
        const KindInfo &info = infoOf(m_Kind);
        // The name is truncated by snprintf if it is longer than the buffer.
        char file[QEM_PATH_LEN + 2] = {};
        snprintf(file, sizeof file, "%s", HrdCharFileName(m_Kind, m_pBlock).c_str());
        // The filter is pairs of NUL-separated strings ended by a double NUL. Cancelling returns
        // without writing.
        if (!GetDestFileName("", file, "Binary char data (*.chr)\0*.chr\0\0", 1, HrdString(39), "chr"))
            return;
        if (!PCFileWriteAccess(file, 1))
            return;
        // The whole block replaces the file at once; a failed write leaves the old one.
        TPCFileReplace replace;
        FILE *f = BeginPCFileReplace(file, &replace);
        if (f == nullptr) {
            PCFilOpenErrMsg(file);
            return;
        }
        // A short write counts as failure and is passed to EndPCFileReplace as 0.
        const bool written = fwrite(m_pBlock, 1, info.length, f) == info.length;
        // A nonzero result means the replacement finished. Only a failure goes on to the messages
        // below.
        if (EndPCFileReplace(f, &replace, written ? 1 : 0))
            return;
        char drive = 0;
        DWORD freeBytes = 0;
        // The disk-full message appears only when the free-space query succeeds and reports zero
        // bytes. Every other failure shows the general write error.
        if (GetAvailPCBytes(file, &drive, &freeBytes, 0) && freeBytes == 0)
            PCFilDiskFullMsg(file, drive);
        else
            PCFilWriteErrMsg(file);
    }

private:
    // A value copy, made fresh on each call.
    CharText text() const { return CharText{m_Lite, m_Kind, m_pBlock, m_LockState, m_AnalogOutputs}; }

    int m_Lite;
    int m_Kind;
    uint8_t *m_pBlock;
    int16_t m_LockState;
    int m_AnalogOutputs;
    CEdit *m_pText;
    CButton *m_pSave;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDlgCharData, CDialog)
ON_BN_CLICKED(IDC_CD_SAVE, OnSave)
END_MESSAGE_MAP()

int run(CWnd *parent, void *block, int kind, int lite, int16_t lock, int analogOutputs) {
    // A null block shows nothing. The result is 0 in every case.
    if (block == nullptr)
        return 0;
    CDlgCharData dlg(parent, lite, kind, static_cast<uint8_t *>(block), lock, analogOutputs);
    dlg.DoModal();
    return 0;
}

} // namespace

// Only the hi-lev and lo-lev entries pass a caller's lock state. The others fix it at 1, and only
// the full bridge passes analog outputs.
QEM_CAPI int RunDlgHiLevCharData(CWnd *parent, void *block, int16_t lockState) {
    return run(parent, block, kHiLev, 0, lockState, 0);
}
QEM_CAPI int RunDlgLoLevCharData(CWnd *parent, void *block, int16_t lockState) {
    return run(parent, block, kLoLev, 0, lockState, 0);
}
QEM_CAPI int RunDlgHlssCharData(CWnd *parent, void *block) { return run(parent, block, kHlss, 0, 1, 0); }
QEM_CAPI int RunDlgHlssLiteCharData(CWnd *parent, void *block) { return run(parent, block, kHlss, 1, 1, 0); }
QEM_CAPI int RunDlgBridgeCharData(CWnd *parent, void *block, int analogOutputs) {
    return run(parent, block, kBridge, 0, 1, analogOutputs);
}
QEM_CAPI int RunDlgBridgeLiteCharData(CWnd *parent, void *block) { return run(parent, block, kBridge, 1, 1, 0); }

// Returns 0 for a kind not in kKinds, which the text and file-name helpers use as their refusal
// check.
size_t HrdCharBlockLength(int kind) {
    for (const KindInfo &k : kKinds)
        if (k.kind == kind)
            return k.length;
    return 0;
}

// Builds the same text as the dialog, and zeros the same text-field ends in block.
std::string HrdCharDataText(int kind, int lite, uint8_t *block, int16_t lockState, int analogOutputs) {
    if (block == nullptr || HrdCharBlockLength(kind) == 0)
        return "";
    CharText t{lite, kind, block, lockState, analogOutputs};
    switch (kind) {
    case kHiLev: return t.BuildHiLev();
    case kLoLev: return t.BuildLoLev();
    case kHlss: return lite ? t.BuildHlssLite() : t.BuildHlss();
    default: return lite ? t.BuildBridgeLite() : t.BuildBridge();
    }
}

std::string HrdCharFileName(int kind, const uint8_t *block) {
    if (block == nullptr || HrdCharBlockLength(kind) == 0)
        return "";
    // proposedTail only reads the block, and the zero lite, lock and output values have no effect
    // on it.
    CharText t{0, kind, const_cast<uint8_t *>(block), 0, 0};
    return std::string(infoOf(kind).prefix) + t.proposedTail();
}
