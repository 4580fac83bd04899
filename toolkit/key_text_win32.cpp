/*
 * Fills a KeyText from one XLookupString call; a key without text leaves it empty.
 */
#include "toolkit/key_text.h"

namespace xf {

KeyText key_text(XKeyEvent& e) {
    char buf[64];
    KeyText k;
    const int n = XLookupString(&e, buf, sizeof buf, &k.sym, nullptr);
    if (n > 0) k.text.assign(buf, static_cast<size_t>(n));
    return k;
}

}  // namespace xf
