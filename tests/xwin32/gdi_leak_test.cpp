// GDI and USER objects held by the process stay flat over many redraws of
// the real window (every widget, the caches, the retained snapshot).
#include <gtest/gtest.h>

#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/gui_state.h"
#include "app/main_window.h"
#include "framework/options.h"
#include "toolkit/retained.h"
#include "toolkit/widget.h"

const PvTheme* g_theme = nullptr;

namespace {

// Wine answers GetGuiResources with 0; there the process's own GDI handle
// table (24-byte entries, a type byte at offset 14) is counted instead.
unsigned long gdi_objects() {
    DWORD n = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    if (n > 0) return n;
    PROCESS_BASIC_INFORMATION info{};
    if (NtQueryInformationProcess(GetCurrentProcess(), ProcessBasicInformation, &info, sizeof info, nullptr) != 0)
        return 0;
    auto* peb = reinterpret_cast<const uint8_t*>(info.PebBaseAddress);
    const uint8_t* table = *reinterpret_cast<const uint8_t* const*>(peb + 0xF8);
    if (!table) return 0;
    const uint16_t pid = static_cast<uint16_t>(GetCurrentProcessId());
    unsigned long count = 0;
    for (size_t i = 0; i < 65536; ++i) {
        const uint8_t* e = table + 24 * i;
        uint16_t owner = *reinterpret_cast<const uint16_t*>(e + 8);
        if (e[14] != 0 && (owner == 0 || owner == pid)) ++count;
    }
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
    ASSERT_GT(gdi_before, 0u) << "the count must see the window's objects";
    unsigned long gdi_peak = gdi_before;
    for (int i = 0; i < 1000; ++i) {
        redraw(20 + i);
        gdi_peak = std::max(gdi_peak, gdi_objects());
    }
    const unsigned long gdi_after = gdi_objects(), user_after = user_objects();
    std::printf("GDI objects: %lu before, %lu after 1000 redraws, peak %lu; USER objects %lu -> %lu\n",
                gdi_before, gdi_after, gdi_peak, user_before, user_after);
    EXPECT_EQ(gdi_after, gdi_before);
    EXPECT_EQ(gdi_peak, gdi_before) << "nothing made for one redraw outlives it";
    EXPECT_EQ(user_after, user_before);
    XCloseDisplay(g_display);
}

}  // namespace
