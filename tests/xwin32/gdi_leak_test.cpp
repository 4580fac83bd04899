// GDI and USER objects held by the process stay flat over many redraws of
// the real window (every widget, the caches, the retained snapshot).
#include <gtest/gtest.h>

#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/gui_state.h"
#include "app/main_window.h"
#include "framework/options.h"
#include "toolkit/retained.h"
#include "toolkit/widget.h"

const PvTheme* g_theme = nullptr;

namespace {

// The process's GDI handle table (24-byte entries, a type byte at offset 14).
const uint8_t* handle_table() {
    PROCESS_BASIC_INFORMATION info{};
    if (NtQueryInformationProcess(GetCurrentProcess(), ProcessBasicInformation, &info, sizeof info, nullptr) != 0)
        return nullptr;
    auto* peb = reinterpret_cast<const uint8_t*>(info.PebBaseAddress);
    return *reinterpret_cast<const uint8_t* const*>(peb + 0xF8);
}

// Type byte of every live entry of this process, by slot (0: free).
std::vector<uint8_t> live_types() {
    std::vector<uint8_t> types(65536, 0);
    const uint8_t* table = handle_table();
    if (!table) return types;
    const uint16_t pid = static_cast<uint16_t>(GetCurrentProcessId());
    for (size_t i = 0; i < types.size(); ++i) {
        const uint8_t* e = table + 24 * i;
        uint16_t owner = *reinterpret_cast<const uint16_t*>(e + 8);
        if (owner == 0 || owner == pid) types[i] = e[14];
    }
    return types;
}

// Wine answers GetGuiResources with 0; there the handle table is counted instead.
unsigned long gdi_objects() {
    DWORD n = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    if (n > 0) return n;
    unsigned long count = 0;
    for (uint8_t t : live_types()) count += t != 0;
    return count;
}

unsigned long user_objects() { return GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS); }

void redraw(int i) {
    // New text each time, so width measurement and text output run for real.
    g_dir_entry->set_text("C:/tree/" + std::to_string(i * 7919));
    draw_all();
    xf::retained_present(g_display, g_window, 0, 0, 760, 560);
    XPending(g_display);
}

TEST(GdiObjects, FlatOverAThousandRedraws) {
    char a0[] = "leak", a1[] = "--theme", a2[] = "dracula";
    char* argv[] = {a0, a1, a2, nullptr};
    ASSERT_EQ(pv_options_parse(3, argv, "treeseal", "1.0.0", "", {}, {}, g_opts), 0);
    g_theme = g_opts.theme;
    ASSERT_TRUE(gui_setup());
    for (int i = 0; i < 20; ++i) redraw(i);  // fill the caches
    const unsigned long gdi_before = gdi_objects(), user_before = user_objects();
    const std::vector<uint8_t> types_before = live_types();
    ASSERT_GT(gdi_before, 0u) << "the count must see the window's objects";
    unsigned long gdi_peak = gdi_before;
    for (int i = 0; i < 1000; ++i) {
        redraw(20 + i);
        gdi_peak = std::max(gdi_peak, gdi_objects());
    }
    const unsigned long gdi_after = gdi_objects(), user_after = user_objects();
    std::vector<uint8_t> after = live_types();
    for (size_t i = 0; i < after.size(); ++i)
        if (after[i] && !types_before[i]) std::printf("new handle slot %zu, type %#x\n", i, after[i]);
    std::printf("GDI objects: %lu before, %lu after 1000 redraws, peak %lu; USER objects %lu -> %lu\n",
                gdi_before, gdi_after, gdi_peak, user_before, user_after);
    EXPECT_EQ(gdi_after, gdi_before);
    EXPECT_EQ(gdi_peak, gdi_before) << "nothing made for one redraw outlives it";
    EXPECT_EQ(user_after, user_before);
    XCloseDisplay(g_display);
}

}  // namespace
