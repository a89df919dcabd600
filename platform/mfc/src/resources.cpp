// The resource tables of the libraries, each under the handle of its own library.
#include <QImage>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "internal.h"
#include "mfc/afxres.h"

using namespace afx;

namespace {

// Each registered library's raw tables, indexed by id per kind of resource; accelTables and loaded
// are filled lazily and owned here, and the destructor frees every accelerator table that was
// built.
struct Module {
    Module() = default;
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;
    ~Module() {
        for (auto &[id, table] : accelTables)
            freeResourceAccelerators(table);
    }
    // Identity of the registered tables: AfxRegisterResources compares this pointer to hand back
    // the existing handle when the same tables are registered again.
    const AfxResources *tables = nullptr;
    std::map<UINT, const char *> strings;
    std::map<UINT, const AfxMenuRes *> menus;
    std::map<UINT, const AfxAccelRes *> accels;
    std::map<UINT, const AfxToolBarRes *> toolbars;
    std::map<UINT, const AfxImageRes *> images;
    // Built by LoadAccelerators on the first request for an id and returned unchanged on later
    // calls, so all callers share one table per id.
    std::map<UINT, HACCEL> accelTables;              // made on first use
    std::map<UINT, std::unique_ptr<CBitmap>> loaded; // decoded on first use
};

struct Registry {
    std::mutex lock;
    std::vector<std::unique_ptr<Module>> modules; // handle n is modules[n - 1]
    HINSTANCE program = nullptr;
};

// A function-local static, so the registry exists on first use regardless of static initialisation
// order.
Registry &reg() {
    static Registry r;
    return r;
}

// Handles are small numbers, never addresses, like the window handles.
Module *moduleOf(HINSTANCE h) {
    Registry &r = reg();
    // A null handle stands for the program's resource handle, so LoadBitmap(nullptr, ...) searches
    // the library set by AfxSetResourceHandle.
    if (h == nullptr) h = r.program;
    const uintptr_t n = reinterpret_cast<uintptr_t>(h);
    // Handles count from 1, so handle 3 maps to modules[2]; 0, or any number past the module
    // count, yields null instead of an out-of-range read. Callers hold the registry lock around
    // this lookup.
    return n >= 1 && n <= r.modules.size() ? r.modules[n - 1].get() : nullptr;
}

template <class T, class Id>
void enter(std::map<UINT, T> &into, const char *module, const char *kind, Id id, T value) {
    // For a duplicate id, emplace keeps the first entry; the refusal is printed to stderr and,
    // when a driver is current, passed to its fail.
    if (!into.emplace(static_cast<UINT>(id), value).second) {
        char what[160];
        std::snprintf(what, sizeof what, "%s: %s %u is registered twice; the second is refused", module, kind,
                      static_cast<unsigned>(id));
        std::fprintf(stderr, "window layer: %s\n", what);
        if (AfxDriver *d = AfxDriver::current()) d->fail(what);
    }
}

// Only integer names made with MAKEINTRESOURCE resolve; a string name or null becomes id 0.
UINT numberOf(LPCTSTR name) {
    return name != nullptr && IS_INTRESOURCE(name) ? static_cast<UINT>(reinterpret_cast<uintptr_t>(name)) : 0u;
}

// Decodes the PNG once and caches the bitmap in loaded, so repeated calls return the same
// module-owned pointer. A failed decode is not cached, so each later call decodes and logs again.
CBitmap *imageOf(Module *m, UINT id) {
    if (m == nullptr) return nullptr;
    if (const auto it = m->loaded.find(id); it != m->loaded.end()) return it->second.get();
    const auto src = m->images.find(id);
    if (src == m->images.end()) return nullptr;
    auto img = std::make_unique<QImage>();
    if (!img->loadFromData(src->second->png, static_cast<int>(src->second->size), "PNG")) {
        std::fprintf(stderr, "window layer: %s: image %u is no PNG\n", m->tables->module, id);
        return nullptr;
    }
    auto bmp = std::make_unique<CBitmap>();
    // Stored as premultiplied ARGB32, and the bitmap's handle is its own address.
    bmp->image = new QImage(img->convertToFormat(QImage::Format_ARGB32_Premultiplied));
    bmp->m_hObject = bmp.get();
    CBitmap *out = bmp.get();
    m->loaded.emplace(id, std::move(bmp));
    return out;
}

} // namespace

// The first library registered gets handle 1, the next 2, and so on; a null string text is entered
// as an empty string.
HINSTANCE AfxRegisterResources(const AfxResources &res) {
    Registry &r = reg();
    std::lock_guard<std::mutex> hold(r.lock);
    for (size_t i = 0; i < r.modules.size(); ++i)
        if (r.modules[i]->tables == &res) return reinterpret_cast<HINSTANCE>(i + 1);
    auto m = std::make_unique<Module>();
    m->tables = &res;
    // A library without a name shows as "?" in duplicate messages.
    const char *name = res.module != nullptr ? res.module : "?";
    for (size_t i = 0; i < res.stringCount; ++i)
        enter(m->strings, name, "string", res.strings[i].id, res.strings[i].text != nullptr ? res.strings[i].text : "");
    for (size_t i = 0; i < res.menuCount; ++i)
        enter(m->menus, name, "menu", res.menus[i].id, &res.menus[i]);
    for (size_t i = 0; i < res.accelCount; ++i)
        enter(m->accels, name, "accelerator table", res.accels[i].id, &res.accels[i]);
    for (size_t i = 0; i < res.toolbarCount; ++i)
        enter(m->toolbars, name, "toolbar", res.toolbars[i].id, &res.toolbars[i]);
    for (size_t i = 0; i < res.imageCount; ++i)
        enter(m->images, name, "image", res.images[i].id, &res.images[i]);
    r.modules.push_back(std::move(m));
    return reinterpret_cast<HINSTANCE>(r.modules.size());
}

void AfxSetResourceHandle(HINSTANCE module) { reg().program = module; }
HINSTANCE AfxGetResourceHandle() { return reg().program; }

CString AfxLoadString(HINSTANCE module, UINT id) {
    std::lock_guard<std::mutex> hold(reg().lock);
    Module *m = moduleOf(module);
    if (m == nullptr) return CString();
    const auto it = m->strings.find(id);
    return it != m->strings.end() ? CString(it->second) : CString();
}

int LoadString(HINSTANCE module, UINT id, LPSTR buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    const CString text = AfxLoadString(module, id);
    // Copies at most size - 1 bytes and always terminates: a 10-character string into size 4
    // writes 3 characters plus '\0' and returns 3. A missing string yields 0 and an empty buffer.
    const size_t n = std::min(static_cast<size_t>(text.GetLength()), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.str().data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

namespace {
void fillMenu(CMenu &menu, const AfxMenuItem *items, size_t count, std::vector<CMenu *> &owned);
} // namespace

// Gives the fill routine access to a menu's owned_ list.
struct AfxMenuAccess {
    static std::vector<CMenu *> &owned(CMenu &m) { return m.owned_; }
};

namespace {
// Popups recurse: each submenu is allocated, recorded in its parent's owned list, filled into its
// own owned list, and only then appended to the parent by its handle.
void fillMenu(CMenu &menu, const AfxMenuItem *items, size_t count, std::vector<CMenu *> &owned) {
    for (size_t i = 0; i < count; ++i) {
        const AfxMenuItem &it = items[i];
        if ((it.flags & MF_POPUP) != 0) {
            auto *sub = new CMenu;
            sub->CreatePopupMenu();
            owned.push_back(sub);
            fillMenu(*sub, it.popup, it.count, AfxMenuAccess::owned(*sub));
            menu.AppendMenu(it.flags, reinterpret_cast<UINT_PTR>(sub->GetSafeHmenu()), it.text);
        } else {
            menu.AppendMenu(it.flags, it.id, it.text);
        }
    }
}
} // namespace

// Searches only the program's resource handle, and the lock covers just the lookup. On a miss the
// current menu is left as it was; on a hit it is destroyed and rebuilt from the table.
BOOL CMenu::LoadMenu(UINT id) {
    const AfxMenuRes *res = nullptr;
    {
        std::lock_guard<std::mutex> hold(reg().lock);
        Module *m = moduleOf(nullptr);
        if (m != nullptr) {
            const auto it = m->menus.find(id);
            if (it != m->menus.end()) res = it->second;
        }
    }
    if (res == nullptr) return FALSE;
    DestroyMenu();
    CreateMenu();
    fillMenu(*this, res->items, res->count, owned_);
    return TRUE;
}

HMENU LoadMenu(HINSTANCE module, LPCTSTR name) {
    const AfxMenuRes *res = nullptr;
    {
        std::lock_guard<std::mutex> hold(reg().lock);
        Module *m = moduleOf(module);
        if (m != nullptr) {
            const auto it = m->menus.find(numberOf(name));
            if (it != m->menus.end()) res = it->second;
        }
    }
    if (res == nullptr) return nullptr;
    // The menu is reached afterwards only through the returned handle; DestroyMenu finds and
    // deletes it through FromHandle.
    auto *menu = new CMenu;
    menu->CreateMenu();
    fillMenu(*menu, res->items, res->count, AfxMenuAccess::owned(*menu));
    return menu->GetSafeHmenu();
}

BOOL DestroyMenu(HMENU menu) {
    if (menu == nullptr) return FALSE;
    delete CMenu::FromHandle(menu);
    return TRUE;
}

HACCEL LoadAccelerators(HINSTANCE module, LPCTSTR name) {
    std::lock_guard<std::mutex> hold(reg().lock);
    Module *m = moduleOf(module);
    const UINT id = numberOf(name);
    if (m == nullptr) return nullptr;
    if (const auto it = m->accelTables.find(id); it != m->accelTables.end()) return it->second;
    const auto res = m->accels.find(id);
    if (res == m->accels.end()) return nullptr;
    // The table built here is cached per id and released by the module's destructor.
    const HACCEL table = resourceAccelerators(res->second->keys, static_cast<int>(res->second->count));
    m->accelTables.emplace(id, table);
    return table;
}

HBITMAP LoadBitmap(HINSTANCE module, LPCTSTR name) {
    std::lock_guard<std::mutex> hold(reg().lock);
    return imageOf(moduleOf(module), numberOf(name));
}

// Icons come from the same image table and cache as bitmaps, so an icon handle is the cached
// bitmap itself.
HICON LoadIcon(HINSTANCE module, LPCTSTR name) { return LoadBitmap(module, name); }

BOOL CBitmap::LoadBitmap(UINT id) {
    // Goes through the module cache, then copies the image below so this bitmap owns a QImage
    // separate from the cached one.
    const auto *src = static_cast<CBitmap *>(::LoadBitmap(nullptr, MAKEINTRESOURCE(id)));
    if (src == nullptr) return FALSE;
    // A memory context may be drawing into the image this one replaces.
    afx::releaseBitmapPainters(static_cast<const QImage *>(image));
    delete static_cast<QImage *>(image);
    image = new QImage(*static_cast<const QImage *>(src->image));
    m_hObject = this;
    return TRUE;
}

// The result points into the registered tables themselves, not a copy.
const AfxToolBarRes *AfxFindToolBar(HINSTANCE module, UINT id) {
    std::lock_guard<std::mutex> hold(reg().lock);
    Module *m = moduleOf(module);
    if (m == nullptr) return nullptr;
    const auto it = m->toolbars.find(id);
    return it != m->toolbars.end() ? it->second : nullptr;
}
