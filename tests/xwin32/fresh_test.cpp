// Numbering that starts with the process: atoms, font ids and event serials.
#include <gtest/gtest.h>

#include "xwin32/layer.h"

// Checks exact first values for atoms, font ids and event serials, then closes and reopens the
// display to see the numbering continue. It needs a process where nothing has used these counters
// before, as an earlier atom or font would shift the numbers.
TEST(FreshProcess, CountersStartAndSurviveAClose) {
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    EXPECT_EQ(XInternAtom(dpy, "A", True), None) << "no predefined atoms";
    EXPECT_EQ(XInternAtom(dpy, "WM_DELETE_WINDOW", False), 100u);
    EXPECT_EQ(XInternAtom(dpy, "WM_PROTOCOLS", False), 101u);
    EXPECT_EQ(XInternAtom(dpy, "WM_DELETE_WINDOW", False), 100u);
    XFontStruct* f = XLoadQueryFont(dpy, "fixed");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->fid, 1u);
    EXPECT_EQ(XLoadQueryFont(dpy, "fixed")->fid, 2u) << "the same name loads a new font";
    Window w = XCreateSimpleWindow(dpy, 1, 0, 0, 10, 10, 0, 0, 0);
    // The final True asks for an Expose event, without which XNextEvent would have nothing to
    // return.
    XClearArea(dpy, w, 0, 0, 1, 1, True);
    XEvent e;
    XNextEvent(dpy, &e);
    EXPECT_EQ(e.xany.serial, 1u);
    XCloseDisplay(dpy);

    dpy = XOpenDisplay(nullptr);
    // True forbids creating the atom, so 101 proves it outlived the close.
    EXPECT_EQ(XInternAtom(dpy, "WM_PROTOCOLS", True), 101u);
    EXPECT_EQ(XLoadQueryFont(dpy, "fixed")->fid, 3u) << "font ids keep counting after a close";
    w = XCreateSimpleWindow(dpy, 1, 0, 0, 10, 10, 0, 0, 0);
    EXPECT_EQ(w, 2u);
    XClearArea(dpy, w, 0, 0, 1, 1, True);
    XNextEvent(dpy, &e);
    EXPECT_EQ(e.xany.serial, 2u) << "serials keep counting after a close";
    XCloseDisplay(dpy);
}
