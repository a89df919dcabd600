/*
 * Exercises the linked-list helpers from qemlists.h: string lists in two forms, pointer lists,
 * device lists carrying bit masks, and key-value lists built on pointer lists. Each list is
 * reached through a head pointer that starts as nullptr. Adds and deletes take the head's address
 * because they can change it, and each destroy call tested here frees the nodes and sets the head
 * back to nullptr. The texts and ptr_texts helpers walk the next links to turn a list into a
 * vector, so a whole list can be compared at once. Positions are zero-based, and the text lookups
 * shown are exact and case-sensitive.
 */
#include "qemlists.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Copies each node's text in link order. An empty list gives an empty vector.
std::vector<std::string> texts(_tstrList *head) {
    std::vector<std::string> out;
    for (; head; head = head->next)
        out.emplace_back(head->text);
    return out;
}

// The same walk for pointer lists, valid only when every node's data is a C string.
std::vector<std::string> ptr_texts(_ptrList *head) {
    std::vector<std::string> out;
    for (; head; head = head->next)
        out.emplace_back(static_cast<const char *>(head->data));
    return out;
}

TEST(StrList, AppendReturnsIndexAndKeepsOrder) {
    _tstrList *head = nullptr;
    // Add returns the new element's zero-based position, and the first add sets the head.
    EXPECT_EQ(TStrListAdd(&head, "a"), 0);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(TStrListAdd(&head, "b"), 1);
    // Duplicates are appended rather than merged, so the second "a" gets index 2.
    EXPECT_EQ(TStrListAdd(&head, "a"), 2);
    EXPECT_EQ(texts(head), (std::vector<std::string>{"a", "b", "a"}));

    // The list holds its own copies.
    char buf[] = "zz";
    TStrListAdd(&head, buf);
    buf[0] = 'q';
    // Changing the caller's buffer after the add still leaves "zz" stored at index 3.
    EXPECT_STREQ(StrListIndexed(head, 3), "zz");

    // Position reports the first match, so the duplicate "a" at index 2 still gives 0.
    EXPECT_EQ(StrListPosition(head, "a"), 0);
    EXPECT_EQ(StrListPosition(head, "b"), 1);
    EXPECT_EQ(StrListPosition(head, "A"), -1);  // case matters
    EXPECT_EQ(StrListFind(head, "b"), head->next);
    EXPECT_EQ(StrListFind(head, "c"), nullptr);
    // Index 4 is one past the last of four elements. Both it and -1 give nullptr.
    EXPECT_EQ(StrListIndexed(head, 4), nullptr);
    EXPECT_EQ(StrListIndexed(head, -1), nullptr);

    // Replace returns 1 when the index exists and 0 otherwise. The miss at index 9 leaves the list
    // as it was.
    EXPECT_EQ(StrListReplace(head, 1, "bee"), 1);
    EXPECT_EQ(StrListReplace(head, 9, "x"), 0);
    EXPECT_EQ(texts(head), (std::vector<std::string>{"a", "bee", "a", "zz"}));

    TStrListDest(&head);
    EXPECT_EQ(head, nullptr);
}

TEST(StrList, DeleteByTextAndIndex) {
    struct Case {
        const char *name;
        bool byIndex;
        const char *text;
        int index;
        std::vector<std::string> after;
        const char *returned;  // text of the element that followed, null for none
    };
    const Case cases[] = {
        {"first by text", false, "a", 0, {"b", "c"}, "b"},
        {"middle by text", false, "b", 0, {"a", "c"}, "c"},
        {"last by text", false, "c", 0, {"a", "b"}, nullptr},
        {"no match", false, "x", 0, {"a", "b", "c"}, nullptr},
        {"first by index", true, nullptr, 0, {"b", "c"}, "b"},
        {"last by index", true, nullptr, 2, {"a", "b"}, nullptr},
        {"past end", true, nullptr, 3, {"a", "b", "c"}, nullptr},
        {"negative", true, nullptr, -1, {"a", "b", "c"}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        _tstrList *head = nullptr;
        for (const char *t : {"a", "b", "c"})
            TStrListAdd(&head, t);
        // Both delete forms return the element that followed the removed one. Removing the last
        // element and finding nothing both give nullptr, and removing the first element moves the
        // head.
        _tstrList *r = c.byIndex ? StrListIdxDelete(&head, c.index) : StrListDelete(&head, c.text);
        if (c.returned) {
            ASSERT_NE(r, nullptr);
            EXPECT_STREQ(r->text, c.returned);
        } else {
            EXPECT_EQ(r, nullptr);
        }
        // A miss (unknown text, an index past the end, or a negative index) leaves all three
        // elements in place.
        EXPECT_EQ(texts(head), c.after);
        TStrListDest(&head);
    }
}

// The _strList form answers the same Add, Find, Position and Delete calls the same way that
// _tstrList does.
TEST(StrList, StrListFormSharesBehaviour) {
    _strList *head = nullptr;
    EXPECT_EQ(StrListAdd(&head, "x"), 0);
    EXPECT_EQ(StrListAdd(&head, "y"), 1);
    EXPECT_EQ(StrListFind(head, "y"), head->next);
    EXPECT_EQ(StrListPosition(head, "y"), 1);
    // Deleting the first element returns the next one, which has become the head.
    EXPECT_EQ(StrListDelete(&head, "x"), head);
    EXPECT_STREQ(head->text, "y");
    StrListDest(&head);
    EXPECT_EQ(head, nullptr);
}

TEST(PtrList, InsertPositions) {
    struct Case {
        int index;
        std::vector<std::string> after;
    };
    // Index 0 or any negative index inserts at the front, and an index equal to or past the count
    // appends. Index 1 lands between "a" and "b".
    const Case cases[] = {
        {0, {"N", "a", "b"}},  {-3, {"N", "a", "b"}}, {1, {"a", "N", "b"}},
        {2, {"a", "b", "N"}},  {5, {"a", "b", "N"}},
    };
    // Static storage: the list holds only these pointers, and ptr_texts reads them back as
    // strings.
    static char a[] = "a", b[] = "b", n[] = "N";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        _ptrList *head = nullptr;
        EXPECT_EQ(PtrListAdd(&head, a), 0);
        EXPECT_EQ(PtrListAdd(&head, b), 1);
        _ptrList *e = PtrListInsert(&head, n, c.index);
        ASSERT_NE(e, nullptr);
        // Insert returns the new node, whose data is the pointer passed in.
        EXPECT_EQ(e->data, n);
        EXPECT_EQ(ptr_texts(head), c.after);
        PtrListDest(&head);
        EXPECT_EQ(head, nullptr);
    }
    _ptrList *empty = nullptr;
    // Inserting into an empty list at any index makes the new element the only one, at index 0.
    EXPECT_NE(PtrListInsert(&empty, n, 3), nullptr);
    EXPECT_EQ(PtrListIndexed(empty, 0), n);
    PtrListDest(&empty);
}

// The third argument of PtrListIdxDelete chooses whether the removed data is freed: 1 for the
// strdup'd "owned", 0 for the static "kept".
TEST(PtrList, IdxDeleteFreesDataOnlyOnRequest) {
    _ptrList *head = nullptr;
    char *owned = strdup("owned");
    static char keep[] = "kept";
    PtrListAdd(&head, keep);
    PtrListAdd(&head, owned);
    static char tail[] = "tail";
    PtrListAdd(&head, tail);

    EXPECT_EQ(PtrListIdxDelete(&head, 7, 1), nullptr);  // absent: nothing changes
    EXPECT_EQ(ptr_texts(head), (std::vector<std::string>{"kept", "owned", "tail"}));

    _ptrList *r = PtrListIdxDelete(&head, 1, 1);  // ASan reports a leak if not freed
    ASSERT_NE(r, nullptr);
    // Removing index 1 of kept, owned, tail returns the node after it, tail.
    EXPECT_EQ(r->data, tail);
    r = PtrListIdxDelete(&head, 0, 0);  // static data: freeing it would crash
    // With kept gone, the returned follower is tail, which is now the head.
    EXPECT_EQ(r, head);
    EXPECT_STREQ(keep, "kept");
    // Removing the only element returns nullptr and empties the head.
    EXPECT_EQ(PtrListIdxDelete(&head, 0, 0), nullptr);
    EXPECT_EQ(head, nullptr);
}

TEST(DevList, MasksAndLookup) {
    _devList *head = nullptr;
    DevListAdd(&head, "HI01", 0, 0x5u);
    DevListAdd(&head, "LO02", 7, 0x80000000u);
    DevListAdd(&head, "BAD", 8, 1u);  // word index outside the mask: mask stays clear

    // DevListIndexed writes all eight words of this mask for the device it is asked about.
    uint32_t mask[8];
    struct Case {
        int index;
        const char *id;
        uint32_t expect[8];
    };
    // A device's word index and bits land in that word: HI01 at word 0 with 0x5 gives mask[0] == 5
    // and the other seven words 0.
    const Case cases[] = {
        {0, "HI01", {5, 0, 0, 0, 0, 0, 0, 0}},
        {1, "LO02", {0, 0, 0, 0, 0, 0, 0, 0x80000000u}},
        {2, "BAD", {0, 0, 0, 0, 0, 0, 0, 0}},
        {3, nullptr, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        // Filled with 0xAB first, so each expected zero proves the word was written, including for
        // index 3 where no device exists.
        memset(mask, 0xAB, sizeof mask);
        // Returns the device ID text, or nullptr past the end of the list.
        char *id = DevListIndexed(head, c.index, mask);
        if (c.id)
            EXPECT_STREQ(id, c.id);
        else
            EXPECT_EQ(id, nullptr);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(mask[i], c.expect[i]) << "word " << i;
    }
    EXPECT_EQ(DevListPosition(head, "LO02"), 1);
    // Position and Find match IDs exactly, so the lowercase "lo02" is not found.
    EXPECT_EQ(DevListPosition(head, "lo02"), -1);
    EXPECT_EQ(DevListFind(head, "HI01"), head);
    EXPECT_EQ(DevListFind(head, "none"), nullptr);
    DevListDest(&head);
    EXPECT_EQ(head, nullptr);
}

TEST(KeyValueList, CopyAndCompare) {
    struct Pair {
        const char *k, *v;
    };
    struct Case {
        const char *name;
        std::vector<Pair> a, b;
        int equal;
    };
    const Case cases[] = {
        {"both empty", {}, {}, 1},
        {"same", {{"k1", "v1"}, {"k2", "v2"}}, {{"k1", "v1"}, {"k2", "v2"}}, 1},
        {"order differs", {{"k1", "v1"}, {"k2", "v2"}}, {{"k2", "v2"}, {"k1", "v1"}}, 0},
        {"value differs", {{"k1", "v1"}}, {{"k1", "V1"}}, 0},
        {"key differs", {{"k1", "v1"}}, {{"k9", "v1"}}, 0},
        {"longer", {{"k1", "v1"}}, {{"k1", "v1"}, {"k2", "v2"}}, 0},
        {"one empty", {}, {{"k1", "v1"}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        _ptrList *a = nullptr, *b = nullptr;
        for (size_t i = 0; i < c.a.size(); ++i)
            EXPECT_EQ(KeyValueListAdd(&a, c.a[i].k, c.a[i].v), static_cast<int>(i));
        for (const Pair &p : c.b)
            KeyValueListAdd(&b, p.k, p.v);
        // Compare gives 1 only for lists of equal length with the same keys and values in the same
        // order. It is checked in both directions so that the result cannot depend on argument
        // order.
        EXPECT_EQ(KeyValueListCompare(a, b), c.equal);
        EXPECT_EQ(KeyValueListCompare(b, a), c.equal);

        _ptrList *copy = reinterpret_cast<_ptrList *>(0x1);  // must be reset first
        KeyValueListCopy(&copy, a);
        // A copy compares equal to its source, including when both are empty.
        EXPECT_EQ(KeyValueListCompare(copy, a), 1);
        if (a) {
            // Deep copy: the pairs are distinct allocations.
            EXPECT_NE(copy->data, a->data);
            EXPECT_NE(static_cast<_keyvalue *>(copy->data)->key, static_cast<_keyvalue *>(a->data)->key);
        }
        KeyValueListDest(&copy);
        KeyValueListDest(&a);
        KeyValueListDest(&b);
        // Destroying also resets the head to nullptr.
        EXPECT_EQ(a, nullptr);
    }
}

}  // namespace
