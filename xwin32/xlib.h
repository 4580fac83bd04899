#pragma once
// The one header through which GUI code reaches the X interface.
//
// Calls the GUI makes (the subset the Win32 layer has to provide):
//   connection  XInitThreads XOpenDisplay XCloseDisplay XFlush XSync
//               XLockDisplay XUnlockDisplay XNextEvent XPending XCheckTypedEvent
//               XLookupString
//   windows     XCreateSimpleWindow XStoreName XSelectInput XInternAtom
//               XSetWMProtocols XMapWindow XGetWindowAttributes XGetGeometry
//   drawing     XClearWindow XCopyArea XCreatePixmap XFreePixmap
//               XSetForeground XSetFont XChangeGC XFillRectangle
//               XDrawRectangle XDrawLine XFillArc XDrawArc XDrawString
//   images      XCreateImage XGetImage XPutImage XGetPixel XDestroyImage
//   fonts       XLoadQueryFont XTextWidth
//   colours     XAllocColor
//   errors      XSetErrorHandler XNextRequest (Linux only: a failed XGetImage
//               arrives as a protocol error there)
//   waiting     ConnectionNumber (Linux only: events are awaited on the socket)
// plus the screen accessors below, in place of the Xlib screen macros.
#ifdef _WIN32
#error "the Win32 display layer is not written yet"
#else
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

inline int PVXDefaultScreen(Display* d) { return DefaultScreen(d); }
inline Window PVXRootWindow(Display* d, int s) { return RootWindow(d, s); }
inline unsigned long PVXBlackPixel(Display* d, int s) { return BlackPixel(d, s); }
inline unsigned long PVXWhitePixel(Display* d, int s) { return WhitePixel(d, s); }
inline int PVXDefaultDepth(Display* d, int s) { return DefaultDepth(d, s); }
inline Visual* PVXDefaultVisual(Display* d, int s) { return DefaultVisual(d, s); }
inline GC PVXDefaultGC(Display* d, int s) { return d ? DefaultGC(d, s) : nullptr; }
inline Colormap PVXDefaultColormap(Display* d, int s) { return DefaultColormap(d, s); }
inline int PVXDisplayWidth(Display* d, int s) { return DisplayWidth(d, s); }
inline int PVXDisplayHeight(Display* d, int s) { return DisplayHeight(d, s); }
#endif
