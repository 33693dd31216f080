// The message tables that handlers receive, described field by field without the VM; the
// script glue turns the description into a table.
#include <cstring>

#include "core/events/evt_buttons.h"
#include "core/events/evt_dispatch.h"
#include "core/events/evt_queue.h"
#include "core/events/evt_registry.h"
#include "core/os/os.h"

namespace {

// Appends fields to a message owned by the caller. Keys and texts are stored as pointers, not
// copies, so the callback's strings must outlive the message; only texts that have to be rewritten
// get space of their own, through room. Appending to a full message drops the field quietly, which
// is why each adder tests what add returns.
struct Builder {
    EvtMessage *msg;
    uint32_t scratchUsed = 0;

    EvtField *add(const char *key, uint32_t type)
    {
        if (msg->count >= EVT_MESSAGE_FIELDS)
            return nullptr;
        EvtField *f = &msg->fields[msg->count++];
        std::memset(f, 0, sizeof *f);
        f->key = key;
        f->type = type;
        // Zeroing is not enough for this member, as "no reference" is -1 throughout the event
        // code.
        f->ref = -1;
        return f;
    }
    void number(const char *key, double v)
    {
        if (EvtField *f = add(key, EVTF_NUMBER))
            f->number = v;
    }
    void text(const char *key, const char *t, uint32_t len)
    {
        // The length is kept beside the pointer because a text may hold zero bytes, as the
        // separated "args" of a user message do. A null pointer becomes an empty text, whatever
        // length was passed.
        if (EvtField *f = add(key, EVTF_STRING)) {
            f->text = t ? t : "";
            f->length = t ? len : 0;
        }
    }
    void text(const char *key, const char *t)
    {
        text(key, t, t ? static_cast<uint32_t>(std::strlen(t)) : 0);
    }
    void id(const char *key, ObjectId v)
    {
        if (EvtField *f = add(key, EVTF_OBJECTID))
            f->id = v;
    }
    void ref(const char *key, int32_t r)
    {
        if (EvtField *f = add(key, EVTF_REFERENCE))
            f->ref = r;
    }
    // Room for a built text: the scratch area, or one allocation per message.
    char *room(uint32_t size)
    {
        // Pieces are cut from the scratch area one after another and are not given back singly.
        // Only a request that no longer fits goes to the heap, and a second such request gets
        // null, so callers need a fallback. evt_ClearMessage frees the heap block.
        if (scratchUsed + size <= sizeof msg->scratch) {
            char *p = msg->scratch + scratchUsed;
            scratchUsed += size;
            return p;
        }
        if (msg->bigText)
            return nullptr;
        msg->bigText = static_cast<char *>(os_Alloc(size, 0));
        return msg->bigText;
    }
};

ObjectId displayIdOf(DisplayRecord *d)
{
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    return d && l->objectId ? l->objectId(d) : ObjectId{0, nullptr};
}

// Modifier bits of raw key messages from the display's qualifier word.
uint32_t modifiersOf(DisplayRecord *d)
{
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    uint32_t q = d && l->getQualifiers ? l->getQualifiers(d) : 0;
    static constexpr uint32_t kMasks[8] = {0x10000, 0x20000, 0x40000, 0x80000, 0x400000, 0x800000, 0x100000, 0x200000};
    // MODLSHIFT 1, MODRSHIFT 2, MODLALT 4, MODRALT 8, MODLCONTROL 16, MODRCONTROL 32,
    // MODLCOMMAND 64, MODRCOMMAND 128.
    uint32_t mods = 0;
    // The position in kMasks is the bit number reported to scripts. The qualifier word 0x410000
    // matches entries 0 and 4 and gives 1 + 16 = 17, left shift with left control. The masks are
    // not in rising order, so sorting them would swap control and command.
    for (uint32_t i = 0; i < 8; ++i)
        if (q & kMasks[i])
            mods |= 1u << i;
    return mods;
}

// The length of a valid UTF-8 sequence at p (at most n bytes), 0 when it is not one.
uint32_t utf8Sequence(const unsigned char *p, uint32_t n)
{
    // Needs n of at least 1, since the first byte is read before any length test.
    unsigned char c = p[0];
    uint32_t len;
    uint32_t cp;
    if (c < 0x80)
        return 1;
    // C0 and C1 are left out because they could only encode characters that fit in one byte.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (len > n)
        return 0;
    // Each further byte adds six bits. For E2 82 AC the value goes from 2 to 0x82 to 0x20AC, and
    // the length is 3.
    for (uint32_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Refuses values written with more bytes than they need, such as E0 80 80, as well as
    // surrogates and anything above 0x10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Splits at the first space into a command and its arguments. The text open a "b c" gives the
// command open, the rawargs a "b c", and args of five bytes: a, a zero byte, then b c; argc is 2.
// Quotes only protect spaces and are dropped.
void addUserMessage(Builder &b, const char *text)
{
    if (!text)
        text = "";
    const char *space = std::strchr(text, ' ');
    if (!space) {
        b.text("command", text);
        b.text("args", "");
        b.text("rawargs", "");
        b.number("argc", 0);
        return;
    }
    b.text("command", text, static_cast<uint32_t>(space - text));
    const char *rest = space + 1;
    uint32_t restLen = static_cast<uint32_t>(std::strlen(rest));
    b.text("rawargs", rest, restLen);
    char *args = b.room(restLen + 1);
    uint32_t n = 0;
    // Starts at 1 because a space was found, even if nothing follows it: "quit" alone has argc 0,
    // but with a trailing space it has one empty argument. Two spaces in a row likewise produce an
    // empty argument.
    uint32_t argc = 1;
    bool quoted = false;
    for (const char *p = rest; *p; ++p) {
        if (*p == '"') {
            quoted = !quoted;
        } else if (*p == ' ' && !quoted) {
            if (args)
                args[n++] = 0;
            ++argc;
        } else if (args) {
            args[n++] = *p;
        }
    }
    // The last argument has no zero byte after it, so the length has to be passed. If room found
    // no space, args is empty while argc still holds the true count.
    b.text("args", args ? args : "", args ? n : 0);
    b.number("argc", argc);
}

void addOutput(Builder &b, const RunOutputPayload *out, bool raw)
{
    const char *text = out && out->text ? out->text : "";
    uint32_t len = out && out->text ? out->length : 0;
    if (raw) {
        b.text("output", text, len);
        return;
    }
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    bool valid = true;
    // Checks the whole output first, so valid text is passed on without a copy.
    for (uint32_t i = 0; i < len;) {
        uint32_t s = utf8Sequence(p + i, len - i);
        if (!s) {
            valid = false;
            break;
        }
        i += s;
    }
    if (valid) {
        b.text("output", text, len);
        return;
    }
    // Replacement is byte for byte, so the copy is exactly as long as the original, plus its
    // terminator.
    char *copy = b.room(len + 1);
    if (!copy) {
        b.text("output", "");
        return;
    }
    // Every byte of a bad sequence becomes '?'.
    for (uint32_t i = 0; i < len;) {
        uint32_t s = utf8Sequence(p + i, len - i);
        if (s) {
            std::memcpy(copy + i, p + i, s);
            i += s;
        } else {
            uint32_t bad = 1;
            // A lead byte followed by continuation bytes that do not complete it: all of them.
            if (p[i] >= 0xC0)
                while (i + bad < len && (p[i + bad] & 0xC0) == 0x80 && bad < 4)
                    ++bad;
            std::memset(copy + i, '?', bad);
            i += bad;
        }
    }
    copy[len] = 0;
    b.text("output", copy, len);
}

}  // namespace

// Fills the fields by callback kind, then writes back into the callback whether it concerns an
// object and which one. An earlier message in out must go through evt_ClearMessage first, because
// its heap pointer is overwritten here without being freed.
void evt_BuildMessage(PendingCallback *cb, double now, EvtMessage *out)
{
    out->count = 0;
    out->bigText = nullptr;
    Builder b{out};
    EvtDisplayInput *in = evt_DisplayInput(cb->display);
    ObjectId disp = displayIdOf(cb->display);
    // The display is the default object. Cases about something else replace reported, and cases
    // without a single object clear hasId.
    bool hasId = true;
    ObjectId reported = disp;
    b.text("action", cb->action);
    switch (cb->kind) {
    case CBK_BUTTON: {
        ButtonMessageInfo info;
        evt_GetButtonMessageInfo(cb, &info);
        b.id("id", info.id);
        reported = info.id;
        b.number("x", info.x);
        b.number("y", info.y);
        b.number("width", info.width);
        b.number("height", info.height);
        b.number("mousedown", info.pressed[0]);
        b.number("rightmousedown", info.pressed[1]);
        b.number("midmousedown", info.pressed[2]);
        b.id("display", disp);
        if (info.isLayer) {
            b.number("layer", info.layerIndex);
            b.text("layername", info.layerName);
        }
        if (cb->hasPosition) {
            b.number("mousex", cb->a);
            b.number("mousey", cb->b);
        }
        break;
    }
    case CBK_KEY:
        b.text("key", cb->keyText);
        b.id("id", disp);
        // The modifiers are asked from the display while the message is built; they are not stored
        // with the key event.
        if (std::strcmp(cb->action, "OnRawKeyDown") == 0 || std::strcmp(cb->action, "OnRawKeyUp") == 0)
            b.number("modifiers", modifiersOf(cb->display));
        break;
    case CBK_WINDOW:
        b.id("id", disp);
        if (cb->hasPosition) {
            b.number("x", cb->a);
            b.number("y", cb->b);
        }
        break;
    case CBK_SIZEWINDOW: {
        // Turns the stored size into unscaled units: a width of 1500 at factor 1.5 is reported as
        // 1000, with fractions cut off. A factor of zero or less counts as 1.
        double f = in && in->systemScaleFactor > 0 ? in->systemScaleFactor : 1.0;
        b.number("width", in ? static_cast<int32_t>(in->width / f) : 0);
        b.number("height", in ? static_cast<int32_t>(in->height / f) : 0);
        b.number("x", in ? in->x : 0);
        b.number("y", in ? in->y : 0);
        b.id("id", disp);
        break;
    }
    case CBK_MOVEWINDOW:
        b.number("x", in ? in->x : 0);
        b.number("y", in ? in->y : 0);
        b.id("id", disp);
        break;
    case CBK_INTERVAL:
    case CBK_TIMEOUT:
        b.id("id", cb->id);
        reported = cb->id;
        break;
    case CBK_MOUSEMOVE:
        b.number("x", evt_GetMouseX(cb->display));
        b.number("y", evt_GetMouseY(cb->display));
        b.id("id", disp);
        break;
    case CBK_MEDIAEND:
        b.id("id", cb->id);
        reported = cb->id;
        if (std::strcmp(cb->action, "OnSampleEnd") == 0 || std::strcmp(cb->action, "OnSampleLoop") == 0) {
            b.number("time", cb->value1);
            b.number("starts", cb->value2);
        }
        break;
    case CBK_MODESWITCH:
        b.number("mode", in && in->fullscreen ? 2 : 1);
        b.number("width", in ? in->width : 0);
        b.number("height", in ? in->height : 0);
        b.id("id", disp);
        break;
    case CBK_DROPFILE: {
        b.id("id", disp);
        int32_t x = cb->a, y = cb->b;
        if (in)
            evt_WindowToDisplay(in, cb->a, cb->b, &x, &y);
        b.number("x", x);
        b.number("y", y);
        uint32_t n = 0;
        const char *names = static_cast<const char *>(cb->extra);
        // The names lie one after another, each ended by a zero byte, and an empty name ends the
        // list. Two names followed by that empty one give a count of 2.
        if (names)
            for (const char *p = names; *p; p += std::strlen(p) + 1)
                ++n;
        // The length stays 0 for this field type, so a reader has to walk to the empty name;
        // without files the text is that empty name.
        if (EvtField *f = b.add("dropfiles", EVTF_STRINGLIST))
            f->text = names ? names : "";
        b.number("numdropfiles", n);
        break;
    }
    case CBK_CONNECT:
        b.id("serverid", evt_NodeObjectId(cb->object));
        b.id("clientid", evt_NodeObjectId(cb->object2));
        hasId = false;
        break;
    case CBK_DISCONNECT:
    case CBK_RECEIVEDATA:
    case CBK_RECEIVEUDPDATA:
        reported = evt_NodeObjectId(cb->object);
        b.id("id", reported);
        break;
    case CBK_USERMESSAGE:
        addUserMessage(b, cb->message);
        hasId = false;
        break;
    case CBK_ORIENTATION:
        b.id("id", disp);
        b.number("orientation", in ? in->orientation : 0);
        break;
    case CBK_FILLMUSICBUFFER:
        b.id("id", cb->id);
        reported = cb->id;
        b.number("samples", cb->value1);
        b.number("count", cb->value2);
        break;
    case CBK_APPMESSAGE: {
        const char *m = static_cast<const char *>(cb->extra);
        b.text("message", m ? m : "");
        // The sender follows directly behind the message's zero byte in the same block.
        b.text("sender", m ? m + std::strlen(m) + 1 : "");
        hasId = false;
        break;
    }
    case CBK_MENUSELECT:
        b.id("id", disp);
        b.text("item", static_cast<const char *>(cb->extra));
        b.number("selected", cb->c);
        break;
    case CBK_RUNFINISHED: {
        EvtProgramInfo info;
        evt_GetProgramInfo(cb->id.handle, &info);
        if (info.wantReturnCode)
            b.number("returncode", info.returnCode);
        b.text("program", info.program);
        b.text("args", info.args);
        // This is the userdata given when the program was started, kept apart from the handler's
        // own userdata added below.
        if (info.userdata != -1)
            b.ref("runuserdata", info.userdata);
        hasId = false;
        break;
    }
    case CBK_RUNOUTPUT: {
        auto *payload = static_cast<const RunOutputPayload *>(cb->extra);
        EvtProgramInfo info;
        evt_GetProgramInfo(payload ? payload->program : nullptr, &info);
        b.text("program", info.program);
        b.text("args", info.args);
        addOutput(b, payload, info.rawOutput != 0);
        if (info.userdata != -1)
            b.ref("runuserdata", info.userdata);
        hasId = false;
        break;
    }
    default:
        hasId = false;
        break;
    }
    // Without userdata the field is missing altogether, not zero.
    if (cb->userdata != -1)
        b.ref("userdata", cb->userdata);
    b.number("timestamp", now - evt_GetStartTime());
    cb->hasId = hasId ? 1 : 0;
    cb->reportedId = hasId ? reported : ObjectId{0, nullptr};
}

void evt_ClearMessage(EvtMessage *msg)
{
    // Texts built on the heap die here, so the fields must have been used before. Clearing the
    // pointer keeps a second call from freeing the block again, and the zero count makes
    // evt_FindField find nothing.
    os_Free(msg->bigText);
    msg->bigText = nullptr;
    msg->count = 0;
}

// Matches keys exactly, including case, and answers the first match. The pointer leads into the
// message itself and holds only until that is cleared or rebuilt.
const EvtField *evt_FindField(const EvtMessage *msg, const char *key)
{
    for (uint32_t i = 0; i < msg->count; ++i)
        if (std::strcmp(msg->fields[i].key, key) == 0)
            return &msg->fields[i];
    return nullptr;
}
