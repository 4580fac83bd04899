/*
 * Gives GUI code one set of X types, constants and calls on two platforms. On Windows the whole
 * interface is declared here, with X's own numbers and member names; elsewhere the real Xlib
 * headers are included and thin inline wrappers add the PVX screen accessors. Work starts from the
 * Display that XOpenDisplay returns: PVXDefaultScreen turns it into a screen number, which leads
 * to the root window, visual, depth and default GC. Events are then read into an XEvent, whose
 * type says which union member holds the details.
 */
#pragma once
// The one header through which GUI code reaches the X interface.
//
// Calls the GUI makes (the subset the Win32 layer has to provide):
//   connection  XInitThreads XOpenDisplay XCloseDisplay XFlush XSync
//               XLockDisplay XUnlockDisplay XNextEvent XPending XCheckTypedEvent
//               XSendEvent (another thread wakes the event loop)
//               XLookupString
//   windows     XCreateSimpleWindow XStoreName XSelectInput XInternAtom
//               XSetWMProtocols XSetWMNormalHints XChangeProperty (_MOTIF_WM_HINTS)
//               XMapWindow XGetWindowAttributes XGetGeometry
//   drawing     XClearWindow XCopyArea XCreatePixmap XFreePixmap
//               XSetForeground XSetFont XChangeGC XFillRectangle
//               XDrawRectangle XDrawLine XFillArc XDrawArc XDrawString
//   images      XCreateImage XGetImage XPutImage XGetPixel XDestroyImage
//   fonts       XLoadQueryFont XTextWidth
//   colours     XAllocColor
//   selections  XSetSelectionOwner XGetSelectionOwner XConvertSelection XSendEvent
//               XChangeProperty XGetWindowProperty XDeleteProperty XMaxRequestSize
//               (on Windows CLIPBOARD is the system clipboard, as CF_UNICODETEXT)
//   errors      XSetErrorHandler XNextRequest (on Linux a failed XGetImage or a
//               request on a window another client destroyed arrives as a
//               protocol error; the Win32 layer reports failures as results)
//   waiting     ConnectionNumber (Linux only: events are awaited on the socket)
// plus the screen accessors below, in place of the Xlib screen macros.
// On Windows the layer in xwin32/ declares and provides these and the rest of
// its interface below; the calls this program does not make are part of it.
#ifdef _WIN32
#include <cstddef>

// XIDs, times, serials and pixels are 32 bits: long is 32 bits on Win64.
typedef unsigned long XID;
// All these resource names are the same integer type, so the compiler accepts a Pixmap where a
// Window is wanted, and functions cannot be overloaded on them. A Drawable holds either a Window
// or a Pixmap id.
typedef XID Window;
typedef XID Pixmap;
typedef XID Drawable;
typedef XID Font;
typedef XID Atom;
typedef XID Colormap;
typedef XID Cursor;
typedef XID KeySym;
typedef XID GContext;
// X times count milliseconds, so a 32-bit time wraps after about 49.7 days (4294967296 / 86400000)
// and a later event can carry a smaller time.
typedef unsigned long Time;
typedef unsigned long VisualID;
typedef unsigned char KeyCode;
typedef int Bool;
// By Xlib convention a Status is nonzero on success. XGetWindowProperty instead returns an int to
// compare with Success, which is 0, so the two kinds of test are opposite.
typedef int Status;
typedef char* XPointer;

// These three are macros, as in Xlib, and replace the words in everything included later. A header
// with an enumerator called None or True has to come before this one.
#define True 1
#define False 0
#define None 0L

// Typed constants where Xlib has macros, so an #ifdef on such a name finds it only in the Xlib
// branch.
constexpr Window PointerRoot = 1L;
constexpr Time CurrentTime = 0L;
constexpr KeySym NoSymbol = 0L;
// Error codes (the layer reports failures as results; these exist for handlers).
constexpr int Success = 0, BadRequest = 1, BadValue = 2, BadWindow = 3, BadPixmap = 4, BadAtom = 5, BadCursor = 6,
              BadFont = 7, BadMatch = 8, BadDrawable = 9, BadAccess = 10, BadAlloc = 11, BadColor = 12, BadGC = 13,
              BadIDChoice = 14, BadName = 15, BadLength = 16, BadImplementation = 17;
constexpr unsigned long AllPlanes = ~0UL;

// Predefined atoms (the X protocol's numbers), property modes and states.
constexpr Atom XA_PRIMARY = 1, XA_SECONDARY = 2, XA_ATOM = 4, XA_CARDINAL = 6, XA_INTEGER = 19, XA_STRING = 31,
               XA_WINDOW = 33;
// Passed as req_type to XGetWindowProperty to accept whatever type is stored. It has the same
// value as None, which X returns as the actual type of a property that does not exist.
constexpr Atom AnyPropertyType = 0L;
// Replacing discards the old value with its type and format; in X, prepending and appending
// require the new type and format to match the stored ones.
constexpr int PropModeReplace = 0, PropModePrepend = 1, PropModeAppend = 2;
// Values of XPropertyEvent::state. In an incremental selection transfer the owner waits for
// PropertyDelete before writing the next piece, and the requestor waits for PropertyNewValue
// before reading it.
constexpr int PropertyNewValue = 0, PropertyDelete = 1;

// Event masks.
constexpr long NoEventMask = 0L, KeyPressMask = 1L << 0, KeyReleaseMask = 1L << 1, ButtonPressMask = 1L << 2,
               ButtonReleaseMask = 1L << 3, EnterWindowMask = 1L << 4, LeaveWindowMask = 1L << 5,
               PointerMotionMask = 1L << 6, PointerMotionHintMask = 1L << 7, Button1MotionMask = 1L << 8,
               Button2MotionMask = 1L << 9, Button3MotionMask = 1L << 10, Button4MotionMask = 1L << 11,
               Button5MotionMask = 1L << 12, ButtonMotionMask = 1L << 13, KeymapStateMask = 1L << 14,
               ExposureMask = 1L << 15, VisibilityChangeMask = 1L << 16, StructureNotifyMask = 1L << 17,
               ResizeRedirectMask = 1L << 18, SubstructureNotifyMask = 1L << 19,
               SubstructureRedirectMask = 1L << 20, FocusChangeMask = 1L << 21, PropertyChangeMask = 1L << 22,
               ColormapChangeMask = 1L << 23, OwnerGrabButtonMask = 1L << 24;

// Event types.
constexpr int KeyPress = 2, KeyRelease = 3, ButtonPress = 4, ButtonRelease = 5, MotionNotify = 6, EnterNotify = 7,
              LeaveNotify = 8, FocusIn = 9, FocusOut = 10, KeymapNotify = 11, Expose = 12, GraphicsExpose = 13,
              NoExpose = 14, VisibilityNotify = 15, CreateNotify = 16, DestroyNotify = 17, UnmapNotify = 18,
              MapNotify = 19, MapRequest = 20, ReparentNotify = 21, ConfigureNotify = 22, ConfigureRequest = 23,
              GravityNotify = 24, ResizeRequest = 25, CirculateNotify = 26, CirculateRequest = 27,
              PropertyNotify = 28, SelectionClear = 29, SelectionRequest = 30, SelectionNotify = 31,
              ColormapNotify = 32, ClientMessage = 33, MappingNotify = 34, GenericEvent = 35, LASTEvent = 36;

// Modifier and button state bits, button numbers.
constexpr unsigned ShiftMask = 1 << 0, LockMask = 1 << 1, ControlMask = 1 << 2, Mod1Mask = 1 << 3,
                   Mod2Mask = 1 << 4, Mod3Mask = 1 << 5, Mod4Mask = 1 << 6, Mod5Mask = 1 << 7,
                   Button1Mask = 1 << 8, Button2Mask = 1 << 9, Button3Mask = 1 << 10, Button4Mask = 1 << 11,
                   Button5Mask = 1 << 12, AnyModifier = 1 << 15;
// Button numbers, not bits: they are compared with XButtonEvent::button. The state bit for button
// n is 1 << (n + 7), so button 3 is 1 << 10, or Button3Mask.
constexpr unsigned Button1 = 1, Button2 = 2, Button3 = 3, Button4 = 4, Button5 = 5;

// Window map states, visual classes, image formats, byte orders.
constexpr int IsUnmapped = 0, IsUnviewable = 1, IsViewable = 2;
constexpr int StaticGray = 0, GrayScale = 1, StaticColor = 2, PseudoColor = 3, TrueColor = 4, DirectColor = 5;
// ZPixmap stores whole pixels one after another; XYPixmap stores one bit plane after another.
constexpr int XYBitmap = 0, XYPixmap = 1, ZPixmap = 2;
constexpr int LSBFirst = 0, MSBFirst = 1;

// Graphics-context functions, line, cap, join, fill and arc settings.
constexpr int GXclear = 0x0, GXand = 0x1, GXandReverse = 0x2, GXcopy = 0x3, GXandInverted = 0x4, GXnoop = 0x5,
              GXxor = 0x6, GXor = 0x7, GXnor = 0x8, GXequiv = 0x9, GXinvert = 0xa, GXorReverse = 0xb,
              GXcopyInverted = 0xc, GXorInverted = 0xd, GXnand = 0xe, GXset = 0xf;
constexpr int LineSolid = 0, LineOnOffDash = 1, LineDoubleDash = 2;
constexpr int CapNotLast = 0, CapButt = 1, CapRound = 2, CapProjecting = 3;
constexpr int JoinMiter = 0, JoinRound = 1, JoinBevel = 2;
constexpr int FillSolid = 0, FillTiled = 1, FillStippled = 2, FillOpaqueStippled = 3;
constexpr int EvenOddRule = 0, WindingRule = 1;
// ArcChord is 0 while X's default arc mode is ArcPieSlice, so a zeroed XGCValues applied with
// GCArcMode changes how XFillArc closes its arcs.
constexpr int ArcChord = 0, ArcPieSlice = 1;
// Promises about a polygon's outline given to XFillPolygon. Complex promises nothing and suits
// every shape; if one of the others is promised wrongly, X leaves the result undefined.
constexpr int Complex = 0, Nonconvex = 1, Convex = 2;
// With CoordModePrevious each point after the first is an offset from the one before: (10,10),
// (5,0), (0,5) means (10,10), (15,10), (15,15).
constexpr int CoordModeOrigin = 0, CoordModePrevious = 1;
constexpr int Unsorted = 0, YSorted = 1, YXSorted = 2, YXBanded = 3;

// XChangeGC value-mask bits.
constexpr unsigned long GCFunction = 1L << 0, GCPlaneMask = 1L << 1, GCForeground = 1L << 2,
                        GCBackground = 1L << 3, GCLineWidth = 1L << 4, GCLineStyle = 1L << 5,
                        GCCapStyle = 1L << 6, GCJoinStyle = 1L << 7, GCFillStyle = 1L << 8, GCFillRule = 1L << 9,
                        GCTile = 1L << 10, GCStipple = 1L << 11, GCTileStipXOrigin = 1L << 12,
                        GCTileStipYOrigin = 1L << 13, GCFont = 1L << 14, GCSubwindowMode = 1L << 15,
                        GCGraphicsExposures = 1L << 16, GCClipXOrigin = 1L << 17, GCClipYOrigin = 1L << 18,
                        GCClipMask = 1L << 19, GCDashOffset = 1L << 20, GCDashList = 1L << 21,
                        GCArcMode = 1L << 22;

// XColor flags.
constexpr char DoRed = 1 << 0, DoGreen = 1 << 1, DoBlue = 1 << 2;

// XSizeHints flags.
constexpr long USPosition = 1L << 0, USSize = 1L << 1, PPosition = 1L << 2, PSize = 1L << 3,
               PMinSize = 1L << 4, PMaxSize = 1L << 5, PResizeInc = 1L << 6, PAspect = 1L << 7,
               PBaseSize = 1L << 8, PWinGravity = 1L << 9;

// An incomplete type can only be held by pointer. Xlib's screen macros read members through that
// pointer and could not compile here, hence the accessor functions.
typedef struct _XDisplay Display;  // opaque: the layer's display record
// The pointer is part of the type: copying a GC copies only the pointer, so a colour set through
// one copy applies to drawing through the others.
typedef struct _XGC* GC;           // opaque: the layer's graphics context
struct Screen;                     // never filled in; XWindowAttributes carries a null one

// The masks say where each channel sits in a TrueColor pixel. With red_mask 0xff0000 the red shift
// is 16, so an 8-bit red of 200 contributes 200 << 16. Derive the shifts from the masks, as
// channel order differs between displays.
struct Visual {
    VisualID visualid;
    // Xlib calls this member class in C and c_class in C++, where class is a keyword; the C++ name
    // is kept here.
    int c_class;
    unsigned long red_mask, green_mask, blue_mask;
    int bits_per_rgb;
    int map_entries;
};

// Only members whose GC bit is in the accompanying mask are read, so the rest may stay unset.
// GCForeground | GCLineWidth uses foreground and line_width alone; a member filled in without its
// bit has no effect.
struct XGCValues {
    int function;
    unsigned long plane_mask;
    unsigned long foreground;
    unsigned long background;
    int line_width;
    int line_style;
    int cap_style;
    int join_style;
    int fill_style;
    int fill_rule;
    int arc_mode;
    Pixmap tile;
    Pixmap stipple;
    int ts_x_origin;
    int ts_y_origin;
    Font font;
    int subwindow_mode;
    Bool graphics_exposures;
    int clip_x_origin;
    int clip_y_origin;
    Pixmap clip_mask;
    int dash_offset;
    char dashes;
};

// Coordinates are 16 bits here, while calls such as XDrawLine take ints. Values outside
// -32768..32767 do not fit and must be clipped before being stored.
struct XPoint {
    short x, y;
};

// The size is unsigned: a computed width of -1 would be stored as 65535, so empty or negative
// sizes have to be dropped first.
struct XRectangle {
    short x, y;
    unsigned short width, height;
};

// In a ZPixmap with whole-byte pixels, pixel (x, y) starts at y * bytes_per_line + x *
// bits_per_pixel / 8. With 32 bits per pixel and 400 bytes per line, (3, 2) is at 812. Rows may be
// padded, so step by bytes_per_line and not by the width.
struct XImage {
    int width, height;
    int xoffset;
    int format;
    // Plain char may be signed, so bytes need a cast to unsigned char before being shifted into a
    // pixel. In Xlib, XDestroyImage frees this buffer along with the struct, so it must come from
    // malloc or be set to null first.
    char* data;
    int byte_order;
    int bitmap_unit;
    int bitmap_bit_order;
    int bitmap_pad;
    // Counts the meaningful bits, which can be fewer than bits_per_pixel: depth 24 commonly goes
    // with 32 bits of storage. Address pixels by bits_per_pixel.
    int depth;
    int bytes_per_line;
    int bits_per_pixel;
    unsigned long red_mask, green_mask, blue_mask;
    XPointer obdata;
    // Left null by this layer: the image calls are plain functions.
    struct funcs {
        // In Xlib, XGetPixel, XPutPixel and XDestroyImage are macros that call through these
        // pointers. Code for both platforms uses those names and leaves the members alone.
        XImage* (*create_image)(Display*, Visual*, unsigned, int, int, char*, unsigned, unsigned, int, int);
        int (*destroy_image)(XImage*);
        unsigned long (*get_pixel)(XImage*, int, int);
        int (*put_pixel)(XImage*, int, int, unsigned long);
        XImage* (*sub_image)(XImage*, int, int, unsigned, unsigned);
        int (*add_pixel)(XImage*, long);
    } f;
};

// Width, ascent and descent are plain ints here (shorts in Xlib).
struct XCharStruct {
    // Bearings run from the drawing origin to the edges of the ink, while width is how far the
    // origin advances. With lbearing 1, rbearing 7 and width 8 the ink is 6 wide, but the next
    // character starts 8 further on.
    int lbearing, rbearing;
    int width;
    int ascent, descent;
    unsigned short attributes;
};

struct XFontProp {
    Atom name;
    unsigned long card32;
};

// Text is placed by its baseline. With ascent 12 and descent 3, a line whose top is at y 20 is
// drawn at y 32, and the next one at 47, since a line takes ascent + descent.
struct XFontStruct {
    void* ext_data;
    // This id, not the struct pointer, is what XSetFont and XGCValues::font take; the struct
    // itself is what XTextWidth needs.
    Font fid;
    unsigned direction;
    unsigned min_char_or_byte2, max_char_or_byte2;
    unsigned min_byte1, max_byte1;
    Bool all_chars_exist;
    unsigned default_char;
    int n_properties;
    XFontProp* properties;
    XCharStruct min_bounds, max_bounds;
    // In Xlib this is null when all characters share the same metrics, and max_bounds then holds
    // them. Otherwise, for single-byte fonts, the index is the character minus min_char_or_byte2:
    // with a minimum of 32, 'A' (65) is entry 33.
    XCharStruct* per_char;
    int ascent, descent;
};

// Channels run from 0 to 65535. An 8-bit value widens by * 257, so 200 becomes 51400 and 255
// becomes exactly 65535. XAllocColor takes red, green and blue as input, and returns the pixel and
// the colour actually obtained in the same struct.
struct XColor {
    unsigned long pixel;
    unsigned short red, green, blue;
    char flags;
    char pad;
};

struct XWindowAttributes {
    int x, y;
    int width, height;
    int border_width;
    int depth;
    Visual* visual;
    Window root;
    int c_class;
    int bit_gravity, win_gravity;
    int backing_store;
    unsigned long backing_planes, backing_pixel;
    Bool save_under;
    Colormap colormap;
    Bool map_installed;
    // IsViewable needs the window and all its ancestors mapped; IsUnviewable means it is mapped
    // itself but an ancestor is not.
    int map_state;
    // XSelectInput replaces the client's mask instead of adding to it, so adding one event kind
    // means passing your_event_mask | the new bit.
    long all_event_masks, your_event_mask, do_not_propagate_mask;
    Bool override_redirect;
    Screen* screen;
};

struct XSizeHints {
    // Says which members count; a member set without its flag is ignored. A fixed-size window sets
    // PMinSize | PMaxSize with equal minimum and maximum.
    long flags;
    int x, y, width, height;
    int min_width, min_height, max_width, max_height;
    // Resizing goes in steps from the base size: with base_width 10 and width_inc 8, 80 columns
    // make a width of 650.
    int width_inc, height_inc;
    // Each limit is the ratio x / y, kept as two integers so that 16:9 is exact.
    struct {
        int x, y;
    } min_aspect, max_aspect;
    int base_width, base_height;
    int win_gravity;
};

struct XComposeStatus {
    XPointer compose_ptr;
    int chars_matched;
};

// Events.
struct XAnyEvent {
    // The event structs below, apart from XErrorEvent, start with type, serial, send_event and
    // display, followed by one XID, so these members can be read through xany before the kind is
    // known. The fifth is not always the affected window: for XMapEvent it is event, for
    // XSelectionRequestEvent the owner.
    int type;
    unsigned long serial;
    // True when the event came from XSendEvent and not from the server itself.
    Bool send_event;
    Display* display;
    Window window;
};

struct XKeyEvent {
    int type;
    unsigned long serial;
    Bool send_event;
    Display* display;
    Window window, root, subwindow;
    Time time;
    int x, y, x_root, y_root;
    // Modifiers and buttons as they were just before the event: pressing Shift arrives without
    // ShiftMask, releasing it arrives with the bit set.
    unsigned state;
    unsigned keycode;
    Bool same_screen;
};
// Aliases of one struct, so only the type member tells a press from a release.
typedef XKeyEvent XKeyPressedEvent;
typedef XKeyEvent XKeyReleasedEvent;

struct XButtonEvent {
    int type;
    unsigned long serial;
    Bool send_event;
    Display* display;
    Window window, root, subwindow;
    Time time;
    int x, y, x_root, y_root;
    // State from before the event: a press of button 1 does not yet show Button1Mask, its release
    // still does. Use button to learn which one changed.
    unsigned state;
    unsigned button;
    Bool same_screen;
};
typedef XButtonEvent XButtonPressedEvent;
typedef XButtonEvent XButtonReleasedEvent;

struct XMotionEvent {
    int type;
    unsigned long serial;
    Bool send_event;
    Display* display;
    Window window, root, subwindow;
    Time time;
    int x, y, x_root, y_root;
    // Motion has no button member; a drag is recognised from the held-button bits, as in state &
    // Button1Mask.
    unsigned state;
    char is_hint;
    Bool same_screen;
};
typedef XMotionEvent XPointerMovedEvent;

struct XCrossingEvent {
    int type;
    unsigned long serial;
    Bool send_event;
    Display* display;
    Window window, root, subwindow;
    Time time;
    int x, y, x_root, y_root;
    int mode;
    int detail;
    Bool same_screen;
    Bool focus;
    // Comes last here but before the detail member in key, button and motion events, so a crossing
    // event's modifiers must be read through xcrossing.
    unsigned state;
};

// Carries no time, so a selection request prompted by a focus change needs the time of another
// event, such as a key or button press.
struct XFocusChangeEvent {
    int type;
    unsigned long serial;
    Bool send_event;
    Display* display;
    Window window;
    int mode;
    int detail;
};

struct XExposeEvent {
    int type;
    unsigned long serial;
    Bool send_event;
    Display* display;
    Window window;
    int x, y, width, height;
    // How many Expose events of the same group still follow. Three damaged rectangles arrive with
    // 2, 1 and 0, so code that repaints the whole window can wait for 0 and paint once.
    int count;
};

// Reports parts of a copy's destination that could not be filled because the source was hidden or
// out of bounds. X sends these, or one XNoExposeEvent if nothing was missing, when the GC has
// graphics_exposures on.
struct XGraphicsExposeEvent {
    int type;
    unsigned long serial;
    Bool send_event;
    Display* display;
    Drawable drawable;
    int x, y, width, height;
    int count;
    int major_code, minor_code;
};

struct XNoExposeEvent {
    int type;
    unsigned long serial;
    Bool send_event;
    Display* display;
    Drawable drawable;
    int major_code, minor_code;
};

struct XMapEvent {
    int type;
    unsigned long serial;
    Bool send_event;
    Display* display;
    // event is the window whose selected mask caused delivery, window the one that was mapped.
    // They differ when a parent hears about a child through SubstructureNotifyMask.
    Window event, window;
    Bool override_redirect;
};

struct XUnmapEvent {
    int type;
    unsigned long serial;
    Bool send_event;
    Display* display;
    Window event, window;
    Bool from_configure;
};

struct XDestroyWindowEvent {
    int type;
    unsigned long serial;
    Bool send_event;
    Display* display;
    Window event, window;
};

// Arrives for moves and restacking as well as resizing, so compare width and height with the last
// known size before rebuilding anything that depends on it.
struct XConfigureEvent {
    int type;
    unsigned long serial;
    Bool send_event;
    Display* display;
    Window event, window;
    int x, y, width, height;
    int border_width;
    Window above;
    Bool override_redirect;
};

struct XClientMessageEvent {
    int type;
    unsigned long serial;
    Bool send_event;
    Display* display;
    Window window;
    Atom message_type;
    // 8, 16 or 32, selecting b, s or l in the union below.
    int format;
    union {
        char b[20];
        short s[10];
        // The elements are signed while an Atom is unsigned, so cast before comparing. For a
        // window close, message_type is WM_PROTOCOLS and l[0] holds the WM_DELETE_WINDOW atom.
        long l[5];
    } data;
};

struct XPropertyEvent {
    int type;
    unsigned long serial;
    Bool send_event;
    Display* display;
    Window window;
    Atom atom;
    Time time;
    int state;
};

struct XSelectionClearEvent {
    int type;
    unsigned long serial;
    Bool send_event;
    Display* display;
    Window window;
    Atom selection;
    Time time;
};

// The owner answers by storing the converted data in property on the requestor's window and then
// sending it a SelectionNotify. A refusal is sent too, with property None, or the requestor would
// keep waiting.
struct XSelectionRequestEvent {
    int type;
    unsigned long serial;
    Bool send_event;
    Display* display;
    Window owner;
    Window requestor;
    Atom selection;
    Atom target;
    Atom property;
    Time time;
};

// Ends a conversion begun with XConvertSelection. If property is None the conversion failed and
// there is nothing to read; otherwise the requestor reads the property and deletes it.
struct XSelectionEvent {
    int type;
    unsigned long serial;
    Bool send_event;
    Display* display;
    Window requestor;
    Atom selection;
    Atom target;
    Atom property;
    Time time;
};

// display comes second here, ahead of serial, so past type this struct must not be read through
// xany. A serial at or above a value noted from XNextRequest belongs to a request made after that
// note.
struct XErrorEvent {
    int type;
    Display* display;
    XID resourceid;
    unsigned long serial;
    unsigned char error_code;
    unsigned char request_code;
    unsigned char minor_code;
};

// The members share storage and each starts with type, so type is valid to read first and decides
// which other member may be used.
union XEvent {
    int type;
    XAnyEvent xany;
    XKeyEvent xkey;
    XButtonEvent xbutton;
    XMotionEvent xmotion;
    XCrossingEvent xcrossing;
    XFocusChangeEvent xfocus;
    XExposeEvent xexpose;
    XGraphicsExposeEvent xgraphicsexpose;
    XNoExposeEvent xnoexpose;
    XMapEvent xmap;
    XUnmapEvent xunmap;
    XDestroyWindowEvent xdestroywindow;
    XConfigureEvent xconfigure;
    XClientMessageEvent xclient;
    XPropertyEvent xproperty;
    XSelectionClearEvent xselectionclear;
    XSelectionRequestEvent xselectionrequest;
    XSelectionEvent xselection;
    XErrorEvent xerror;
    // Fixes the union's size: 24 longs of 4 bytes are 96, more than the largest event struct
    // (XCrossingEvent, 80 bytes on Win64).
    long pad[24];
};

// Key symbols: the ones the keyboard produces and the names know.
constexpr KeySym XK_space = 0x20; constexpr KeySym XK_exclam = 0x21; constexpr KeySym XK_quotedbl = 0x22;
constexpr KeySym XK_numbersign = 0x23; constexpr KeySym XK_dollar = 0x24; constexpr KeySym XK_percent = 0x25;
constexpr KeySym XK_ampersand = 0x26; constexpr KeySym XK_apostrophe = 0x27; constexpr KeySym XK_parenleft = 0x28;
constexpr KeySym XK_parenright = 0x29; constexpr KeySym XK_asterisk = 0x2a; constexpr KeySym XK_plus = 0x2b;
constexpr KeySym XK_comma = 0x2c; constexpr KeySym XK_minus = 0x2d; constexpr KeySym XK_period = 0x2e;
constexpr KeySym XK_slash = 0x2f; constexpr KeySym XK_0 = 0x30; constexpr KeySym XK_1 = 0x31;
constexpr KeySym XK_2 = 0x32; constexpr KeySym XK_3 = 0x33; constexpr KeySym XK_4 = 0x34;
constexpr KeySym XK_5 = 0x35; constexpr KeySym XK_6 = 0x36; constexpr KeySym XK_7 = 0x37;
constexpr KeySym XK_8 = 0x38; constexpr KeySym XK_9 = 0x39; constexpr KeySym XK_colon = 0x3a;
constexpr KeySym XK_semicolon = 0x3b; constexpr KeySym XK_less = 0x3c; constexpr KeySym XK_equal = 0x3d;
constexpr KeySym XK_greater = 0x3e; constexpr KeySym XK_question = 0x3f; constexpr KeySym XK_at = 0x40;
// Printable keysyms equal their ASCII codes, so upper and lower case differ: XK_A is 0x41 and XK_a
// is 0x61. A shortcut that should work with Shift or Caps Lock has to accept both.
constexpr KeySym XK_A = 0x41; constexpr KeySym XK_B = 0x42; constexpr KeySym XK_C = 0x43;
constexpr KeySym XK_D = 0x44; constexpr KeySym XK_E = 0x45; constexpr KeySym XK_F = 0x46;
constexpr KeySym XK_G = 0x47; constexpr KeySym XK_H = 0x48; constexpr KeySym XK_I = 0x49;
constexpr KeySym XK_J = 0x4a; constexpr KeySym XK_K = 0x4b; constexpr KeySym XK_L = 0x4c;
constexpr KeySym XK_M = 0x4d; constexpr KeySym XK_N = 0x4e; constexpr KeySym XK_O = 0x4f;
constexpr KeySym XK_P = 0x50; constexpr KeySym XK_Q = 0x51; constexpr KeySym XK_R = 0x52;
constexpr KeySym XK_S = 0x53; constexpr KeySym XK_T = 0x54; constexpr KeySym XK_U = 0x55;
constexpr KeySym XK_V = 0x56; constexpr KeySym XK_W = 0x57; constexpr KeySym XK_X = 0x58;
constexpr KeySym XK_Y = 0x59; constexpr KeySym XK_Z = 0x5a; constexpr KeySym XK_bracketleft = 0x5b;
constexpr KeySym XK_backslash = 0x5c; constexpr KeySym XK_bracketright = 0x5d; constexpr KeySym XK_asciicircum = 0x5e;
constexpr KeySym XK_underscore = 0x5f; constexpr KeySym XK_grave = 0x60; constexpr KeySym XK_a = 0x61;
constexpr KeySym XK_b = 0x62; constexpr KeySym XK_c = 0x63; constexpr KeySym XK_d = 0x64;
constexpr KeySym XK_e = 0x65; constexpr KeySym XK_f = 0x66; constexpr KeySym XK_g = 0x67;
constexpr KeySym XK_h = 0x68; constexpr KeySym XK_i = 0x69; constexpr KeySym XK_j = 0x6a;
constexpr KeySym XK_k = 0x6b; constexpr KeySym XK_l = 0x6c; constexpr KeySym XK_m = 0x6d;
constexpr KeySym XK_n = 0x6e; constexpr KeySym XK_o = 0x6f; constexpr KeySym XK_p = 0x70;
constexpr KeySym XK_q = 0x71; constexpr KeySym XK_r = 0x72; constexpr KeySym XK_s = 0x73;
constexpr KeySym XK_t = 0x74; constexpr KeySym XK_u = 0x75; constexpr KeySym XK_v = 0x76;
constexpr KeySym XK_w = 0x77; constexpr KeySym XK_x = 0x78; constexpr KeySym XK_y = 0x79;
constexpr KeySym XK_z = 0x7a; constexpr KeySym XK_braceleft = 0x7b; constexpr KeySym XK_bar = 0x7c;
constexpr KeySym XK_braceright = 0x7d; constexpr KeySym XK_asciitilde = 0x7e; constexpr KeySym XK_BackSpace = 0xff08;
// These are 0xff00 plus the ASCII control code, so the low seven bits give the character: 0xff09 &
// 0x7f is 9 for Tab, and 0xffff & 0x7f is 127 for Delete.
constexpr KeySym XK_Tab = 0xff09; constexpr KeySym XK_Return = 0xff0d; constexpr KeySym XK_Escape = 0xff1b;
constexpr KeySym XK_Delete = 0xffff; constexpr KeySym XK_Home = 0xff50; constexpr KeySym XK_Left = 0xff51;
constexpr KeySym XK_Up = 0xff52; constexpr KeySym XK_Right = 0xff53; constexpr KeySym XK_Down = 0xff54;
// XK_Prior and XK_Page_Up are one value, as are XK_Next and XK_Page_Down; a switch naming both of
// a pair does not compile.
constexpr KeySym XK_Prior = 0xff55; constexpr KeySym XK_Page_Up = 0xff55; constexpr KeySym XK_Next = 0xff56;
constexpr KeySym XK_Page_Down = 0xff56; constexpr KeySym XK_End = 0xff57; constexpr KeySym XK_Insert = 0xff63;
// X keymaps usually send XK_ISO_Left_Tab for Shift+Tab, so backward focus movement should test for
// it besides XK_Tab with ShiftMask.
constexpr KeySym XK_ISO_Left_Tab = 0xfe20; constexpr KeySym XK_KP_Enter = 0xff8d;
// Keypad symbols are 0xff80 plus the ASCII character: '*' is 0x2a, giving 0xffaa. A keypad digit's
// value is the keysym minus XK_KP_0.
constexpr KeySym XK_KP_Multiply = 0xffaa; constexpr KeySym XK_KP_Add = 0xffab;
constexpr KeySym XK_KP_Separator = 0xffac; constexpr KeySym XK_KP_Subtract = 0xffad;
constexpr KeySym XK_KP_Decimal = 0xffae; constexpr KeySym XK_KP_Divide = 0xffaf; constexpr KeySym XK_KP_0 = 0xffb0;
constexpr KeySym XK_KP_1 = 0xffb1; constexpr KeySym XK_KP_2 = 0xffb2; constexpr KeySym XK_KP_3 = 0xffb3;
constexpr KeySym XK_KP_4 = 0xffb4; constexpr KeySym XK_KP_5 = 0xffb5; constexpr KeySym XK_KP_6 = 0xffb6;
constexpr KeySym XK_KP_7 = 0xffb7; constexpr KeySym XK_KP_8 = 0xffb8; constexpr KeySym XK_KP_9 = 0xffb9;
// F1 to F35 are consecutive, so key n is XK_F1 + n - 1: F12 is 0xffbe + 11 = 0xffc9.
constexpr KeySym XK_F1 = 0xffbe; constexpr KeySym XK_F2 = 0xffbf; constexpr KeySym XK_F3 = 0xffc0;
constexpr KeySym XK_F4 = 0xffc1; constexpr KeySym XK_F5 = 0xffc2; constexpr KeySym XK_F6 = 0xffc3;
constexpr KeySym XK_F7 = 0xffc4; constexpr KeySym XK_F8 = 0xffc5; constexpr KeySym XK_F9 = 0xffc6;
constexpr KeySym XK_F10 = 0xffc7; constexpr KeySym XK_F11 = 0xffc8; constexpr KeySym XK_F12 = 0xffc9;
constexpr KeySym XK_F13 = 0xffca; constexpr KeySym XK_F14 = 0xffcb; constexpr KeySym XK_F15 = 0xffcc;
constexpr KeySym XK_F16 = 0xffcd; constexpr KeySym XK_F17 = 0xffce; constexpr KeySym XK_F18 = 0xffcf;
constexpr KeySym XK_F19 = 0xffd0; constexpr KeySym XK_F20 = 0xffd1; constexpr KeySym XK_F21 = 0xffd2;
constexpr KeySym XK_F22 = 0xffd3; constexpr KeySym XK_F23 = 0xffd4; constexpr KeySym XK_F24 = 0xffd5;
constexpr KeySym XK_F25 = 0xffd6; constexpr KeySym XK_F26 = 0xffd7; constexpr KeySym XK_F27 = 0xffd8;
constexpr KeySym XK_F28 = 0xffd9; constexpr KeySym XK_F29 = 0xffda; constexpr KeySym XK_F30 = 0xffdb;
constexpr KeySym XK_F31 = 0xffdc; constexpr KeySym XK_F32 = 0xffdd; constexpr KeySym XK_F33 = 0xffde;
constexpr KeySym XK_F34 = 0xffdf; constexpr KeySym XK_F35 = 0xffe0; constexpr KeySym XK_Shift_L = 0xffe1;
constexpr KeySym XK_Shift_R = 0xffe2; constexpr KeySym XK_Control_L = 0xffe3; constexpr KeySym XK_Control_R = 0xffe4;
constexpr KeySym XK_Caps_Lock = 0xffe5; constexpr KeySym XK_Alt_L = 0xffe9; constexpr KeySym XK_Alt_R = 0xffea; 

// Connection, screen and synchronisation.
Status XInitThreads();
// Returns null when no display can be opened, so test it before any use. XInitThreads has to run
// before this when several threads will make X calls.
Display* XOpenDisplay(const char* name);
int XCloseDisplay(Display* display);
// Xlib's version returns void, so code for both platforms must not use the result. Locks by one
// thread nest, and each needs its own XUnlockDisplay.
int XLockDisplay(Display* display);
int XUnlockDisplay(Display* display);
Bool XQueryExtension(Display* display, const char* name, int* major_opcode, int* first_event, int* first_error);
// For memory the X calls hand out, such as XGetAtomName's string or XGetWindowProperty's data.
int XFree(void* data);
unsigned long XNextRequest(Display* display);
int XFlush(Display* display);
// Waits until the requests have been processed, where XFlush only sends them. A True discard also
// throws away all queued events, including input not yet handled.
int XSync(Display* display, Bool discard);

// The layer never reports an error through the handler; it is kept and handed back.
typedef int (*XErrorHandler)(Display* display, XErrorEvent* event);
// Returns the previous handler so a caller can restore it after a guarded request. In Xlib the
// handler is shared by the whole process; call XSync before restoring it, or a late error reaches
// the wrong one.
XErrorHandler XSetErrorHandler(XErrorHandler handler);

// Screen accessors, in place of the Xlib screen macros.
int PVXDefaultScreen(Display* display);
Window PVXRootWindow(Display* display, int screen);
unsigned long PVXBlackPixel(Display* display, int screen);
unsigned long PVXWhitePixel(Display* display, int screen);
int PVXDefaultDepth(Display* display, int screen);
Visual* PVXDefaultVisual(Display* display, int screen);
// One GC shared by everyone who asks for it: set the foreground and font before drawing instead of
// relying on earlier values, and do not free it.
GC PVXDefaultGC(Display* display, int screen);
Colormap PVXDefaultColormap(Display* display, int screen);
int PVXDisplayWidth(Display* display, int screen);
int PVXDisplayHeight(Display* display, int screen);

// Windows.
Window XCreateSimpleWindow(Display* display, Window parent, int x, int y, unsigned width, unsigned height,
                           unsigned border_width, unsigned long border, unsigned long background);
int XMapWindow(Display* display, Window w);
int XUnmapWindow(Display* display, Window w);
int XDestroyWindow(Display* display, Window w);
int XMoveWindow(Display* display, Window w, int x, int y);
int XResizeWindow(Display* display, Window w, unsigned width, unsigned height);
int XMoveResizeWindow(Display* display, Window w, int x, int y, unsigned width, unsigned height);
int XRaiseWindow(Display* display, Window w);
int XStoreName(Display* display, Window w, const char* name);
int XSelectInput(Display* display, Window w, long event_mask);
Status XSetWMProtocols(Display* display, Window w, Atom* protocols, int count);
void XSetWMNormalHints(Display* display, Window w, XSizeHints* hints);
Status XGetWindowAttributes(Display* display, Window w, XWindowAttributes* attrs);
Status XGetGeometry(Display* display, Drawable d, Window* root, int* x, int* y, unsigned* width, unsigned* height,
                    unsigned* border_width, unsigned* depth);

// Atoms.
Atom XInternAtom(Display* display, const char* name, Bool only_if_exists);
char* XGetAtomName(Display* display, Atom atom);

// Graphics contexts.
GC XCreateGC(Display* display, Drawable d, unsigned long mask, XGCValues* values);
int XChangeGC(Display* display, GC gc, unsigned long mask, XGCValues* values);
int XFreeGC(Display* display, GC gc);
int XSetForeground(Display* display, GC gc, unsigned long pixel);
int XSetBackground(Display* display, GC gc, unsigned long pixel);
int XSetFont(Display* display, GC gc, Font font);
int XSetLineAttributes(Display* display, GC gc, unsigned line_width, int line_style, int cap_style, int join_style);
int XSetFunction(Display* display, GC gc, int function);
int XSetClipMask(Display* display, GC gc, Pixmap pixmap);
int XSetClipOrigin(Display* display, GC gc, int x, int y);
// With n 0 the clip area is empty and nothing is drawn, whereas XSetClipMask with None removes
// clipping altogether.
int XSetClipRectangles(Display* display, GC gc, int x, int y, XRectangle* rectangles, int n, int ordering);

// Drawing.
int XDrawPoint(Display* display, Drawable d, GC gc, int x, int y);
int XDrawPoints(Display* display, Drawable d, GC gc, XPoint* points, int n, int mode);
int XDrawLine(Display* display, Drawable d, GC gc, int x1, int y1, int x2, int y2);
int XDrawLines(Display* display, Drawable d, GC gc, XPoint* points, int n, int mode);
// The outline covers one pixel more than the size each way: x 10 and width 20 touch columns 10 to
// 30, while XFillRectangle with the same numbers fills 10 to 29.
int XDrawRectangle(Display* display, Drawable d, GC gc, int x, int y, unsigned width, unsigned height);
int XDrawRectangles(Display* display, Drawable d, GC gc, XRectangle* rectangles, int n);
int XFillRectangle(Display* display, Drawable d, GC gc, int x, int y, unsigned width, unsigned height);
int XFillRectangles(Display* display, Drawable d, GC gc, XRectangle* rectangles, int n);
int XDrawArc(Display* display, Drawable d, GC gc, int x, int y, unsigned width, unsigned height, int angle1,
             int angle2);
// Angles are in 1/64 degree, counterclockwise from three o'clock, and angle2 is the extent, not
// the end. A full circle is 360 * 64 = 23040; the quarter from 90 to 180 degrees is 5760, 5760.
int XFillArc(Display* display, Drawable d, GC gc, int x, int y, unsigned width, unsigned height, int angle1,
             int angle2);
int XFillPolygon(Display* display, Drawable d, GC gc, XPoint* points, int n, int shape, int mode);
int XCopyArea(Display* display, Drawable src, Drawable dest, GC gc, int src_x, int src_y, unsigned width,
              unsigned height, int dest_x, int dest_y);
int XClearWindow(Display* display, Window w);
int XClearArea(Display* display, Window w, int x, int y, unsigned width, unsigned height, Bool exposures);
int XSetWindowBackground(Display* display, Window w, unsigned long pixel);

// Pixmaps and images.
Pixmap XCreatePixmap(Display* display, Drawable d, unsigned width, unsigned height, unsigned depth);
Pixmap XCreateBitmapFromData(Display* display, Drawable d, const char* data, unsigned width, unsigned height);
int XFreePixmap(Display* display, Pixmap pixmap);
XImage* XCreateImage(Display* display, Visual* visual, unsigned depth, int format, int offset, char* data,
                     unsigned width, unsigned height, int bitmap_pad, int bytes_per_line);
int XDestroyImage(XImage* image);
unsigned long XGetPixel(XImage* image, int x, int y);
int XPutPixel(XImage* image, int x, int y, unsigned long pixel);
// Returns null on failure, so check before reading pixels; the caller releases the image with
// XDestroyImage.
XImage* XGetImage(Display* display, Drawable d, int x, int y, unsigned width, unsigned height,
                  unsigned long plane_mask, int format);
int XPutImage(Display* display, Drawable d, GC gc, XImage* image, int src_x, int src_y, int dest_x, int dest_y,
              unsigned width, unsigned height);

// Fonts and text.
XFontStruct* XLoadQueryFont(Display* display, const char* name);
int XFreeFont(Display* display, XFontStruct* font_struct);
// count is in bytes and no terminator is needed, so part of a string can be measured in place.
int XTextWidth(XFontStruct* font_struct, const char* string, int count);
int XDrawString(Display* display, Drawable d, GC gc, int x, int y, const char* string, int length);
int XDrawImageString(Display* display, Drawable d, GC gc, int x, int y, const char* string, int length);

// Colours.
Status XAllocColor(Display* display, Colormap colormap, XColor* color);
int XQueryColor(Display* display, Colormap colormap, XColor* color);
Status XAllocNamedColor(Display* display, Colormap colormap, const char* name, XColor* screen_def,
                        XColor* exact_def);

// Keyboard lookup.
int XLookupString(XKeyEvent* event, char* buffer, int bytes_buffer, KeySym* keysym_return, XComposeStatus* status);
KeySym XLookupKeysym(XKeyEvent* event, int index);
char* XKeysymToString(KeySym keysym);
KeySym XStringToKeysym(const char* string);

// Events.
int XNextEvent(Display* display, XEvent* event);
// XNextEvent blocks on an empty queue; checking for a nonzero result here first lets a loop do
// other work.
int XPending(Display* display);
// Queues a copy of event for window w (as from the server); mask and propagate unused.
Status XSendEvent(Display* display, Window w, Bool propagate, long event_mask, XEvent* event);
int XPeekEvent(Display* display, XEvent* event);
// Does not wait: returns False if no such event is queued, otherwise removes it and leaves the
// others in order. Useful for collapsing a run of queued events into the latest.
Bool XCheckTypedEvent(Display* display, int type, XEvent* event);
Bool XCheckMaskEvent(Display* display, long mask, XEvent* event);

// Selections and window properties. The layer keeps properties itself; CLIPBOARD
// is the system clipboard: owning it puts the owner's text there (the layer asks
// the owner for it as a requestor would), and converting it while another
// program owns it reads the clipboard's text. PRIMARY stays within the process.
int XSetSelectionOwner(Display* display, Atom selection, Window owner, Time time);
Window XGetSelectionOwner(Display* display, Atom selection);
// Only starts the conversion; the result arrives later as a SelectionNotify event, so the property
// is not to be read straight after this call.
int XConvertSelection(Display* display, Atom selection, Atom target, Atom property, Window requestor, Time time);
// nelements counts items of the given format, not bytes. For format 32 Xlib expects an array of
// long, even where long is 8 bytes.
int XChangeProperty(Display* display, Window w, Atom property, Atom type, int format, int mode,
                    const unsigned char* data, int nelements);
// Offset and length are in 4-byte units whatever the format: 1024 asks for up to 4096 bytes. A
// nonzero bytes_after means more remains, and remove deletes the property only when nothing does.
// Release the returned data with XFree.
int XGetWindowProperty(Display* display, Window w, Atom property, long long_offset, long long_length, Bool remove,
                       Atom req_type, Atom* actual_type, int* actual_format, unsigned long* nitems,
                       unsigned long* bytes_after, unsigned char** prop);
int XDeleteProperty(Display* display, Window w, Atom property);
// Measured in 4-byte units, so 65535 means 262140 bytes; larger property data has to be sent in
// pieces.
long XMaxRequestSize(Display* display);

// Child processes started by framework code, polled and stopped by process id.
// process is the Win32 process handle; the registry owns it until the exit is collected.
int pv_win32_register_child(int pid, void* process);
int pv_win32_child_exited(int pid, int* status);
int pv_win32_kill_child(int pid);
#else
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>

// The Xlib macros read through d, so these wrappers need an open display, and the screen number
// must be one that the display has.
inline int PVXDefaultScreen(Display* d) { return DefaultScreen(d); }
inline Window PVXRootWindow(Display* d, int s) { return RootWindow(d, s); }
inline unsigned long PVXBlackPixel(Display* d, int s) { return BlackPixel(d, s); }
inline unsigned long PVXWhitePixel(Display* d, int s) { return WhitePixel(d, s); }
inline int PVXDefaultDepth(Display* d, int s) { return DefaultDepth(d, s); }
inline Visual* PVXDefaultVisual(Display* d, int s) { return DefaultVisual(d, s); }
// Accepts a null display and returns a null GC, so a caller without a connection can still ask;
// the neighbouring accessors do not make this check.
inline GC PVXDefaultGC(Display* d, int s) { return d ? DefaultGC(d, s) : nullptr; }
inline Colormap PVXDefaultColormap(Display* d, int s) { return DefaultColormap(d, s); }
inline int PVXDisplayWidth(Display* d, int s) { return DisplayWidth(d, s); }
inline int PVXDisplayHeight(Display* d, int s) { return DisplayHeight(d, s); }
#endif
