// The virtual-key table, key names, and the key symbols and text stored per key event.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <unordered_map>

#include "xwin32/layer.h"

namespace xw {

namespace {

// Per virtual key: the plain keysym and the one with Shift (0: same as plain).
struct KeyEntry {
    unsigned vk;
    KeySym plain;
    KeySym shifted;
};

// Holds the keys that keysym_for cannot compute. The punctuation pairs follow the US layout; the
// character really typed is stored separately as text.
constexpr KeyEntry kKeyTable[] = {
    {VK_BACK, XK_BackSpace, 0},
    {VK_TAB, XK_Tab, XK_ISO_Left_Tab},
    {VK_RETURN, XK_Return, 0},
    {VK_SHIFT, XK_Shift_L, 0},
    {VK_CONTROL, XK_Control_L, 0},
    {VK_MENU, XK_Alt_L, 0},
    {VK_CAPITAL, XK_Caps_Lock, 0},
    {VK_ESCAPE, XK_Escape, 0},
    {VK_SPACE, XK_space, 0},
    {VK_PRIOR, XK_Page_Up, 0},
    {VK_NEXT, XK_Page_Down, 0},
    {VK_END, XK_End, 0},
    {VK_HOME, XK_Home, 0},
    {VK_LEFT, XK_Left, 0},
    {VK_UP, XK_Up, 0},
    {VK_RIGHT, XK_Right, 0},
    {VK_DOWN, XK_Down, 0},
    {VK_INSERT, XK_Insert, 0},
    {VK_DELETE, XK_Delete, 0},
    {VK_MULTIPLY, XK_KP_Multiply, 0},
    {VK_ADD, XK_KP_Add, 0},
    {VK_SUBTRACT, XK_KP_Subtract, 0},
    {VK_DECIMAL, XK_KP_Decimal, 0},
    {VK_DIVIDE, XK_KP_Divide, 0},
    {VK_OEM_1, XK_semicolon, XK_colon},
    {VK_OEM_PLUS, XK_equal, XK_plus},
    {VK_OEM_COMMA, XK_comma, XK_less},
    {VK_OEM_MINUS, XK_minus, XK_underscore},
    {VK_OEM_PERIOD, XK_period, XK_greater},
    {VK_OEM_2, XK_slash, XK_question},
    {VK_OEM_3, XK_grave, XK_asciitilde},
    {VK_OEM_4, XK_bracketleft, XK_braceleft},
    {VK_OEM_5, XK_backslash, XK_bar},
    {VK_OEM_6, XK_bracketright, XK_braceright},
    {VK_OEM_7, XK_apostrophe, XK_quotedbl},
};

// Serves both directions, XKeysymToString and XStringToKeysym, so a name added here works in each.
struct KeyName {
    KeySym sym;
    const char* name;
};

constexpr KeyName kKeyNames[] = {
    {XK_BackSpace, "BackSpace"}, {XK_Tab, "Tab"},       {XK_Return, "Return"},       {XK_Escape, "Escape"},
    {XK_Delete, "Delete"},       {XK_Home, "Home"},     {XK_Left, "Left"},           {XK_Up, "Up"},
    {XK_Right, "Right"},         {XK_Down, "Down"},     {XK_Page_Up, "Page_Up"},     {XK_Page_Down, "Page_Down"},
    {XK_End, "End"},             {XK_Insert, "Insert"},
};

// Text under serial s, the keysym in decimal under s + 0x80000000.
std::unordered_map<uint32_t, std::string> g_key_text;

// Splits one map in two: the event with serial 5 has its text under 5 and its keysym under
// 0x80000005. The halves stay apart while serials are below this value.
constexpr uint32_t kSymKey = 0x80000000u;

}  // namespace

KeySym keysym_for(unsigned vk, bool shift, bool caps, bool extended) {
    // Must come before the table, which would give XK_Return for either Enter key.
    if (vk == VK_RETURN && extended) return XK_KP_Enter;
    // Digits and letters have their ASCII codes as virtual keys. Shift does not alter a digit's
    // keysym.
    if (vk >= '0' && vk <= '9') return vk;
    // Shift and Caps Lock cancel each other. With neither, 0x41 becomes 0x61, a small a.
    if (vk >= 'A' && vk <= 'Z') return (shift != caps) ? vk : vk + 0x20;
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return XK_KP_0 + (vk - VK_NUMPAD0);
    // VK_F1 is 0x70, and 0x70 + 0xff4e = 0xffbe, which is XK_F1. The other function keys follow in
    // step.
    if (vk >= VK_F1 && vk <= VK_F24) return vk + 0xff4e;
    for (const KeyEntry& e : kKeyTable)
        if (e.vk == vk) return shift && e.shifted ? e.shifted : e.plain;
    // Tells queue_key to leave the key to default handling.
    return NoSymbol;
}

void store_key_text(unsigned long serial, const std::string& text) { g_key_text[static_cast<uint32_t>(serial)] = text; }

// Written as decimal text because the map holds strings: XK_Return is stored as "65293" and read
// back by stored_keysym.
void store_keysym(unsigned long serial, KeySym sym) {
    g_key_text[static_cast<uint32_t>(serial) + kSymKey] = std::to_string(sym);
}

}  // namespace xw

using namespace xw;

namespace {

// The caller holds the lock. An event whose serial was never stored gives NoSymbol.
KeySym stored_keysym(const XKeyEvent* event) {
    auto it = g_key_text.find(static_cast<uint32_t>(event->serial) + kSymKey);
    if (it == g_key_text.end()) return NoSymbol;
    return static_cast<KeySym>(std::strtoul(it->second.c_str(), nullptr, 10));
}

}  // namespace

// The buffer gets no terminating zero; the return value is the number of bytes copied, cut to the
// buffer's size.
int XLookupString(XKeyEvent* event, char* buffer, int bytes_buffer, KeySym* keysym_return, XComposeStatus*) {
    Lock lock(mu());
    if (!event) return 0;
    // Set before the text is looked up, so keys without text and calls without a buffer still
    // yield the keysym.
    if (keysym_return) *keysym_return = stored_keysym(event);
    auto it = g_key_text.find(static_cast<uint32_t>(event->serial));
    if (it == g_key_text.end() || !buffer || bytes_buffer <= 0) return 0;
    size_t n = std::min(static_cast<size_t>(bytes_buffer), it->second.size());
    std::memcpy(buffer, it->second.data(), n);
    return static_cast<int>(n);
}

// The index is ignored, since Shift and Caps Lock were already applied when the keysym was stored.
KeySym XLookupKeysym(XKeyEvent* event, int) {
    Lock lock(mu());
    return event ? stored_keysym(event) : NoSymbol;
}

char* XKeysymToString(KeySym keysym) {
    // The result is valid until this thread's next call, so a caller that keeps it must copy it.
    thread_local char buffer[16];
    // Printable ASCII names itself, so a space comes back as " " rather than "space".
    if (keysym >= 32 && keysym <= 126) {
        buffer[0] = static_cast<char>(keysym);
        buffer[1] = '\0';
        return buffer;
    }
    for (const KeyName& k : kKeyNames) {
        if (k.sym == keysym) {
            std::snprintf(buffer, sizeof buffer, "%s", k.name);
            return buffer;
        }
    }
    if (keysym >= XK_F1 && keysym <= XK_F35) {
        // XK_F1 is 0xffbe, so subtracting 0xffbd gives 1 and the name "F1".
        std::snprintf(buffer, sizeof buffer, "F%lu", keysym - 0xffbd);
        return buffer;
    }
    return nullptr;
}

KeySym XStringToKeysym(const char* string) {
    if (!string || !*string) return NoSymbol;
    // A single character is its own keysym. The unsigned cast keeps bytes above 127 from turning
    // negative and then huge.
    if (!string[1]) return static_cast<unsigned char>(string[0]);
    if (std::strcmp(string, "space") == 0) return XK_space;
    for (const KeyName& k : kKeyNames)
        if (std::strcmp(string, k.name) == 0) return k.sym;
    return NoSymbol;
}
