// Board objects for the tests of the board channel devices: a board of each kind built in
// place of its boot (no simulated firmware), put in a slot with a zeroed settings file,
// so that the devices run through the real board operations. A test completes the frame
// the device handed to the board (what the board's data handler does) and polls.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "applcatn/brgqx01.h"
#include "applcatn/dioqx01.h"
#include "applcatn/hlbqx01.h"
#include "applcatn/hlsqx01.h"
#include "applcatn/itbqx01.h"
#include "applcatn/llbqx01.h"
#include "applcatn/mpb_e10.h"
#include "applcatn/udbqx01.h"
#include "sim_fixture.h"

namespace board_test {

// Each board helper records its slot index in slots_ and a cleanup in cleanups_. TearDown uses
// these to free every board object and reset every slot the test used.
class BoardDeviceTest : public sim_test::DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        make_nodes(8);
    }
    void TearDown() override
    {
        // The device is dropped before the cleanups free the board objects and the slots are
        // reset.
        drop_device();
        for (auto &f : cleanups_)
            f();
        cleanups_.clear();
        for (int s : slots_)
            Sys_SlotArray[s] = BoardSlot{};
        DeviceTest::TearDown();
    }

    // The slot named and of the kind, with a zeroed settings file of size bytes (none
    // when size is 0).
    uint8_t *slot(int index, uint32_t kind, const char *name, uint32_t size)
    {
        slots_.push_back(index);
        BoardSlot &s = Sys_SlotArray[index];
        // Resetting the slot first keeps fields from an earlier use from surviving into the new
        // board.
        s = BoardSlot{};
        snprintf(s.name, sizeof s.name, "%s", name);
        s.kind = kind;
        s.settings_size = size;
        if (size == 0)
            return nullptr;
        const std::vector<uint8_t> zero(size, 0);
        // The settings file is named from the slot name, so "Brg_2" gives "\system\.Brg_2".
        const std::string file = std::string("\\system\\.") + name;
        add_file(file.c_str(), zero.data(), zero.size());
        // The returned pointer is the ramdisk file's own data. Bytes a test writes there through
        // put_text, put_f32 or describe are what the device later reads.
        return rdsk_file_data(rdsk_find_file(file.c_str(), RDSK_QUIET, nullptr));
    }

    // A board object of type B in the slot, its queues made; cleanup drains them.
    template <class B>
    B *object(int index, std::function<std::vector<List **>(B *)> queues,
              std::function<std::vector<DataFrame **>(B *)> fills)
    {
        // calloc zeroes the whole object, so every field the helpers below do not set starts at
        // zero or null.
        auto *b = static_cast<B *>(calloc(1, sizeof(B)));
        b->self = b;
        // The queues callback yields the address of each queue field, and each field gets a new
        // empty list.
        for (List **q : queues(b))
            *q = list_new();
        Sys_SlotArray[index].object = b;
        // The cleanup calls the same callbacks again on the same object, so it reaches exactly the
        // queues and fill frames made here. Queued frames are freed before each list, and held
        // fill frames before the object.
        cleanups_.push_back([b, queues, fills] {
            for (List **q : queues(b)) {
                while (auto *f = static_cast<DataFrame *>(list_pop(*q)))
                    frame_free(f);
                list_free(*q);
            }
            for (DataFrame **f : fills(b))
                if (*f)
                    frame_free(*f);
            free(b);
        });
        return b;
    }

    BrgBoard *bridge(int index, uint32_t kind = 23, const char *name = "Brg_2", uint32_t size = BRG_SETTINGS_SIZE)
    {
        slot(index, kind, name, size);
        auto *b = object<BrgBoard>(
            index, [](BrgBoard *o) { return ptrs(o->queue, BRG_CHANNELS); },
            [](BrgBoard *o) { return ptrs(o->fill, BRG_CHANNELS); });
        // Kind 23 gives 16 channels; any other kind gives 4.
        b->channel_count = kind == 23 ? 16 : 4;
        return b;
    }
    HLBQX01_Board *highlevel(int index, const char *name = "HiLev_1")
    {
        slot(index, 2, name, HLB_SETTINGS_SIZE);
        return object<HLBQX01_Board>(
            index, [](HLBQX01_Board *o) { return ptrs(o->queue, HLB_CHANNELS); },
            [](HLBQX01_Board *o) { return ptrs(o->fill, HLB_CHANNELS); });
    }
    HlsBoard *smart(int index, uint32_t kind, const char *name = "HLSS_4")
    {
        // This is the only board helper that passes its settings size as a literal, 7560 bytes.
        slot(index, kind, name, 7560);
        auto *b = object<HlsBoard>(
            index, [](HlsBoard *o) { return ptrs(o->queue, HLS_CHANNELS); },
            [](HlsBoard *o) { return ptrs(o->fill, HLS_CHANNELS); });
        // Only HLS_KIND_FULL gives 16 channels; every other kind gives 4.
        b->channel_count = kind == HLS_KIND_FULL ? 16 : 4;
        return b;
    }
    LLBQX01_Board *lowlevel(int index, const char *name = "LoLev_6")
    {
        slot(index, 1, name, LLB_SETTINGS_SIZE);
        return object<LLBQX01_Board>(
            index, [](LLBQX01_Board *o) { return ptrs(o->queue, LLB_CHANNELS); },
            [](LLBQX01_Board *o) { return ptrs(o->fill, LLB_CHANNELS); });
    }
    // Its data source counts as open: enabling a channel opens none.
    ITBQX01_Board *thermocouple(int index, uint32_t kind, const char *name, uint32_t size)
    {
        slot(index, kind, name, size);
        auto *b = object<ITBQX01_Board>(
            index, [](ITBQX01_Board *o) { return ptrs(o->queue, ITB_CHANNELS); },
            [](ITBQX01_Board *o) { return ptrs(o->fill, ITB_CHANNELS); });
        b->kind = kind;
        // Kind 17 gives 8 channels; any other kind gives 32.
        b->channel_count = kind == 17 ? 8 : 32;
        b->source_id = 0;
        return b;
    }
    MPB_E10_Board *processor(int index, const char *name = "MPB_0")
    {
        // A processor board is kind 255, the same kind the bitout board test writes into slot 0,
        // with a 1024-byte settings file.
        slot(index, 255, name, 1024);
        return object<MPB_E10_Board>(
            index,
            [](MPB_E10_Board *o) {
                // The input queue follows the MPB_COUNTERS counter queues, and the fill callback
                // lists its frames in the same order.
                auto v = ptrs(o->counter_queue, MPB_COUNTERS);
                v.push_back(&o->input_queue);
                return v;
            },
            [](MPB_E10_Board *o) {
                auto v = ptrs(o->counter_fill, MPB_COUNTERS);
                v.push_back(&o->input_fill);
                return v;
            });
    }
    DioBoard *dio(int index, uint32_t kind = 22, const char *name = "DIO_5")
    {
        slot(index, kind, name, DIO_SETTINGS_SIZE);
        auto *b = object<DioBoard>(
            index,
            [](DioBoard *o) {
                std::vector<List **> v;
                // The loop walks every bank in the array, not just bank_count of them, so each
                // bank's queues are made and freed even when a kind with one bank is set up.
                for (DioBank &k : o->banks) {
                    v.push_back(&k.input_queue);
                    for (List *&q : k.counter_queue)
                        v.push_back(&q);
                }
                return v;
            },
            [](DioBoard *o) {
                std::vector<DataFrame **> v;
                for (DioBank &k : o->banks) {
                    v.push_back(&k.input_fill);
                    for (DataFrame *&f : k.counter_fill)
                        v.push_back(&f);
                }
                return v;
            });
        // Kind 22 gives 3 banks; any other kind gives 1.
        b->bank_count = kind == 22 ? 3 : 1;
        // The application with counters on banks A and B.
        snprintf(b->app_name, sizeof b->app_name, "DIO_2VBC");
        return b;
    }
    UdbBoard *universal(int index, const char *name = "UDB_7")
    {
        slot(index, 24, name, UDB_SETTINGS_SIZE);
        auto *b = object<UdbBoard>(
            index,
            [](UdbBoard *o) {
                std::vector<List **> v;
                for (UdbConnector &c : o->ioc)
                    for (UdbChannel &ch : c.ch)
                        v.push_back(&ch.queue);
                return v;
            },
            [](UdbBoard *o) {
                std::vector<DataFrame **> v;
                for (UdbConnector &c : o->ioc)
                    for (UdbChannel &ch : c.ch)
                        v.push_back(&ch.fill);
                return v;
            });
        // All eight connectors get channel kinds: channels 0-1 get index 0, channels 2-3 get 1,
        // and the rest get 2.
        b->connector_count = 8;
        for (UdbConnector &c : b->ioc)
            for (uint32_t i = 0; i < UDB_CHANNELS; ++i)
                c.ch[i].kind_index = i < 2 ? 0 : i < 4 ? 1 : 2;
        return b;
    }

    template <class T, size_t N>
    static std::vector<T *> ptrs(T (&a)[N], size_t n)
    {
        std::vector<T *> v;
        // The count is capped at the array length N, so asking for more than N returns N pointers.
        for (size_t i = 0; i < n && i < N; ++i)
            v.push_back(&a[i]);
        return v;
    }

    // What the board's data handler does with the frame it fills: the samples written,
    // the frame full and queued.
    template <class T>
    static void complete(DataFrame *&fill, List *queue, const std::vector<T> &v)
    {
        // A failed ASSERT here returns only from complete, not from the calling test body. The
        // fill must exist and have exactly v.size() slots.
        ASSERT_NE(fill, nullptr);
        ASSERT_EQ(fill->capacity, v.size());
        memcpy(fill->samples, v.data(), v.size() * sizeof(T));
        // The valid flags take one byte per sample and are cleared only when the frame has them.
        if (fill->valid)
            memset(fill->valid, 0, v.size());
        fill->count = fill->capacity;
        list_append(queue, fill);
        // The queue now owns the frame. Nulling fill keeps the cleanup from freeing it a second
        // time through the fill pointer.
        fill = nullptr;
    }
    // A further full frame, as the board's handler makes after the first.
    template <class T>
    static void queue_frame(List *queue, const std::vector<T> &v, bool with_valid = false)
    {
        // The third argument asks for a valid-flag array only when with_valid is set.
        DataFrame *f = frame_new(static_cast<uint32_t>(v.size()), sizeof(T), with_valid ? 1 : 0);
        memcpy(f->samples, v.data(), v.size() * sizeof(T));
        if (f->valid)
            memset(f->valid, 0, v.size());
        f->count = f->capacity;
        list_append(queue, f);
    }

    // The text is copied with its terminating zero at offset at.
    static void put_text(uint8_t *set, uint32_t at, const char *text) { memcpy(set + at, text, strlen(text) + 1); }
    static void put_f32(uint8_t *set, uint32_t at, float v) { memcpy(set + at, &v, 4); }
    // The texts and full scale of a channel's records.
    static void describe(uint8_t *set, uint32_t xdcr, uint32_t amp, const char *id, float lo, float hi)
    {
        // The records are laid out in 16-byte text fields: id, "Strain", "ue", then "Channel "
        // plus id. The full scale is two floats at amp and amp + 4, so id "A1" gives "Channel A1".
        put_text(set, xdcr, id);
        put_text(set, xdcr + 16, "Strain");
        put_text(set, xdcr + 32, "ue");
        put_text(set, xdcr + 48, (std::string("Channel ") + id).c_str());
        put_f32(set, amp, lo);
        put_f32(set, amp + 4, hi);
    }

    // Sets the device up from the pairs; true when it filled the slot.
    bool set_up(void (*setup)(void *, Profile *), std::initializer_list<std::pair<const char *, const char *>> keys)
    {
        Profile *p = profile(keys);
        // self must point at the slot before setup runs.
        slot_.self = &slot_;
        setup(&slot_, p);
        prof_delete(p);
        // A set-up counts only when it set state and all four callbacks; a slot filled only in
        // part is a failure.
        return slot_.state && slot_.start && slot_.poll && slot_.stop && slot_.free;
    }
    void watch(long node) { probe_.attach(node_get(node, 0)); }
    std::string node_key(long node, const char *key)
    {
        const char *v = prof_get(node_get(node, 0)->profile, key);
        // An absent key reads as "(none)", so a failed comparison prints plainly instead of
        // passing a null pointer to std::string.
        return v ? v : "(none)";
    }

    template <class T>
    static std::vector<T> values(const DataFrame *f)
    {
        const auto *p = static_cast<const T *>(f->samples);
        // Only count samples are read, not capacity, so a partly filled frame yields only its
        // filled values.
        return std::vector<T>(p, p + f->count);
    }

    std::vector<std::function<void()>> cleanups_;
    std::vector<int> slots_;
};

} // namespace board_test
