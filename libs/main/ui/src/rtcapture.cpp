// The block capture of the scope and spectrum windows: one block of the window's channel
// asked for, read when the device has it, then the next one or, in Hold, none.
#include <string.h>

#include "kivmstack.h"
#include "qemmsmain.h"
#include "qemutlui.h"
#include "rtblock.h"
#include "rtdlgs.h"

CDlgRTBlockDisplay::CDlgRTBlockDisplay(UINT templateId, CWnd *parent, int count, const int32_t *chans,
                                       const std::vector<RTDispChanRec> &table, bool canStartRun, int *repeat,
                                       int *error, size_t maxSamples, std::span<const int> entries, COLORREF grid)
    : CDlgRTDisplay(templateId, parent, kBlocks, count > 1 ? 1 : count, chans, table, canStartRun, repeat, error),
      m_Entries(entries), m_Values(maxSamples), m_Raw(maxSamples * 4) {
    m_Background.CreateSolidBrush(QemScreenColour(SharedGlobal.ScopeScreenColor));
    m_TracePen.CreatePen(PS_SOLID, 1, QemTraceColour(SharedGlobal.ScopeTraceColor));
    m_GridPen.CreatePen(PS_SOLID, 1, grid);
}

void CDlgRTBlockDisplay::BlockTick(UINT_PTR id) {
    if (id != kTimer || !TickStart())
        return;
    // A sample type the display cannot read ends it before any capture.
    if (m_Size == 0 || m_Count < 1) {
        *m_pError = 1;
        AbortDisplay();
        return;
    }
    const uint32_t channel = static_cast<uint32_t>(m_pChans[0]);
    uint8_t change = 0, powerFail = 0;
    if (m_Pending) {
        uint8_t ready = 0;
        uint32_t scaleBits = 0, offsetBits = 0;
        const uint32_t bytes = static_cast<uint32_t>(m_N) * static_cast<uint32_t>(m_Size);
        const int read = ReadRTDispBlockChan(&SharedGlobal, channel, bytes, m_Raw.data(), &ready, &change, &powerFail,
                                             &scaleBits, &offsetBits);
        if (!DeviceOk(read, change, powerFail))
            return;
        PumpMessages();
        // A click let through above (Start Run) may have dropped the capture meanwhile.
        if (ready != 0 && m_Pending) {
            m_Pending = false;
            float scale, offset;
            memcpy(&scale, &scaleBits, 4);
            memcpy(&offset, &offsetBits, 4);
            rtdisp::BlockValues(m_Type, m_Raw.data(), static_cast<size_t>(m_N), scale, offset, m_Values.data());
            BlockArrived();
        }
    }
    if (m_Aborted || m_CloseRequested) {
        TickEnd();
        return;
    }
    if (m_Hold) {
        if (m_Pending) {
            const int stopped = StopRTDispBlockChan(&SharedGlobal, channel, &change, &powerFail);
            if (!DeviceOk(stopped, change, powerFail))
                return;
            m_Pending = false;
        }
    } else {
        ApplyScanOptions();
        if (!m_Pending) {
            const int started =
                StartRTDispBlockChan(&SharedGlobal, channel, static_cast<uint32_t>(m_N), &change, &powerFail);
            if (!DeviceOk(started, change, powerFail))
                return;
            m_Pending = true;
        }
    }
    TickEnd();
}
