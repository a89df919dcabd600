#include "sim/reghook.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace {

std::recursive_mutex g_mutex;
std::vector<std::pair<SimRegisterHook, void *>> &hooks()
{
    static std::vector<std::pair<SimRegisterHook, void *>> h;
    return h;
}

} // namespace

void sim_register_hook_add(SimRegisterHook hook, void *arg)
{
    std::lock_guard lk(g_mutex);
    hooks().emplace_back(hook, arg);
}

void sim_register_hook_remove(SimRegisterHook hook, void *arg)
{
    std::lock_guard lk(g_mutex);
    auto &h = hooks();
    h.erase(std::remove(h.begin(), h.end(), std::make_pair(hook, arg)), h.end());
}

void sim_register_written(unsigned char *window, uint32_t offset, uint16_t value)
{
    std::lock_guard lk(g_mutex);
    for (auto &[hook, arg] : hooks())
        hook(arg, window, offset, value);
}
