// The seven desktop dialogs (message, string, list, file, folder, font, colour). They run on the
// requester thread only, one at a time, modally; every text from the script reaches GTK as data
// (converted to UTF-8 where it can be) and every answer is copied into the player's own memory
// before the dialog goes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/files/file.h"
#include "core/os/os.h"
#include "display/x11/req_gtk.h"
#include "vm/err/err.h"

namespace {

// This is a reference to the live table, so pointers the loader stores in req_Gtk later are seen
// here too. The dialogs call most entries without testing them, so a request code has to pass
// req_GtkCanRun before it is run.
const GtkApi &G = req_Gtk;

// The window the dialog on screen is made transient for (requester thread only).
Window g_parentWindow = 0;

// A converted copy of a script text, released with the dialog; the text itself when the
// conversion fails.
struct Utf8 {
    // Owned: a g_free string, or null when there was no source or the conversion failed.
    char *converted;
    // Borrowed: the source has to stay valid for as long as get() may fall back to it.
    const char *text;
    explicit Utf8(const char *source) : converted(source ? req_ToUtf8(source) : nullptr), text(source) {}
    ~Utf8()
    {
        // Only the converted string is touched here, so the source may already have been freed by
        // the time the object goes out of scope.
        if (converted)
            G.g_free(converted);
    }
    // A copy would hold the same converted pointer and g_free it twice.
    Utf8(const Utf8 &) = delete;
    Utf8 &operator=(const Utf8 &) = delete;
    // The result is non-null even for a null source, so it can go straight to GTK calls that
    // expect a string. It may point into this object, so it is valid only while the object lives.
    const char *get() const { return converted ? converted : (text ? text : ""); }
};

// A text from GTK in the script's encoding, copied with os_Alloc; NULL without memory.
char *copyFromUtf8(const char *text)
{
    // The text must not be null: when the conversion fails, the UTF-8 bytes themselves are
    // measured and copied. The two strings come from different allocators: the converted one goes
    // back through g_free, while the returned copy belongs to os_Alloc and os_Free.
    char *converted = req_FromUtf8(text);
    const char *source = converted ? converted : text;
    size_t n = std::strlen(source) + 1;
    char *copy = static_cast<char *>(os_Alloc(static_cast<uint32_t>(n), 0));
    if (copy)
        std::memcpy(copy, source, n);
    if (converted)
        G.g_free(converted);
    return copy;
}

// A member of an old toolkit's instance record: the pointer-sized word that follows the parent
// type's part (index 0 the first one), for releases that lack the accessor functions.
gtk::Widget *memberAfter(void *instance, gtk::GType parentType, int index)
{
    // g_type_query is an optional entry, so without it the record's layout can't be measured and
    // the answer is null. Callers have to cope with that.
    if (!instance || !G.g_type_query)
        return nullptr;
    gtk::TypeQuery q{};
    G.g_type_query(parentType, &q);
    // The query was zeroed beforehand, so a size of 0 means GLib described no such type.
    if (!q.instanceSize)
        return nullptr;
    // Rounds the parent's size up to the next pointer boundary, where the first pointer member of
    // the derived record lies. With 8-byte pointers a parent of 156 bytes gives (156 + 7) / 8 * 8
    // = 160, so index 0 is read at 160 and index 1 at 168.
    size_t offset = (q.instanceSize + sizeof(void *) - 1) / sizeof(void *) * sizeof(void *);
    gtk::Widget *w = nullptr;
    std::memcpy(&w, static_cast<char *>(instance) + offset + size_t(index) * sizeof(void *), sizeof w);
    return w;
}

// Handler for "map-event", the point at which the dialog has an X window to put the hint on. It
// returns 0 on every path so that GTK goes on handling the event.
int onDialogMapped(void *, gtk::EventAny *event, void *)
{
    if (!event || !event->window || !g_parentWindow || !G.gdk_x11_drawable_get_xdisplay)
        return 0;
    XID xid = G.gdk_x11_drawable_get_xid(event->window);
    // The dialog's own connection: the main thread's connections belong to the main thread.
    Display *display = G.gdk_x11_drawable_get_xdisplay(event->window);
    if (xid && display) {
        XSetTransientForHint(display, xid, g_parentWindow);
        // The hint is only queued in Xlib's buffer until it is flushed, and no reply is awaited
        // here that would push it out.
        XFlush(display);
    }
    return 0;
}

// Has to run before gtk_dialog_run, because that call shows the dialog and a handler connected
// later would miss the map event. The parent is stored even when it is 0, so a value from an
// earlier request can't be picked up.
void connectMapped(gtk::Widget *dialog, const GtkRequestBlock *block)
{
    g_parentWindow = block->parentWindow;
    if (block->parentWindow)
        G.g_signal_connect_data(dialog, "map-event", reinterpret_cast<gtk::Callback>(onDialogMapped),
                                reinterpret_cast<void *>(uintptr_t(1)), nullptr, 0);
}

// Handler for the entry's "insert_text" signal, which runs before GTK's own insertion. It inserts
// the permitted characters itself and then cancels the original insertion, so pasting "1a2" puts
// "12" in the entry.
void onNumericInsert(void *editable, const char *text, int length, int *position, void *data)
{
    // GTK may pass a negative length for a text that ends in a NUL.
    size_t n = length < 0 ? std::strlen(text) : size_t(length);
    char stackBuffer[256];
    // The filter never writes more than n bytes, so short insertions use the stack and only long
    // pastes need the heap. If malloc fails, nothing is inserted, but the original text is still
    // stopped below.
    char *kept = n < sizeof stackBuffer ? stackBuffer : static_cast<char *>(std::malloc(n + 1));
    if (kept) {
        int32_t count = req_GtkNumericFilter(text, static_cast<int32_t>(n), kept);
        if (count > 0) {
            // Function and data together pick out this one handler. Data must be the same value
            // that was given at connection (null in stringRequest), or the match fails and the
            // handler is not blocked.
            auto self = reinterpret_cast<void *>(onNumericInsert);
            unsigned mask = gtk::SIGNAL_MATCH_FUNC | gtk::SIGNAL_MATCH_DATA;
            // Inserting text emits "insert_text" again. Without the block this handler would call
            // itself for its own filtered text, and its stop call would cancel that insertion as
            // well.
            G.g_signal_handlers_block_matched(editable, mask, 0, 0, nullptr, self, data);
            // Passing position through lets GTK move it past the characters really inserted, which
            // is what the code that started the insertion expects to find there.
            G.gtk_editable_insert_text(editable, kept, count, position);
            G.g_signal_handlers_unblock_matched(editable, mask, 0, 0, nullptr, self, data);
        }
        if (kept != stackBuffer)
            std::free(kept);
    }
    // Runs even when nothing was kept; otherwise GTK's default handler would go on to insert the
    // unfiltered text.
    G.g_signal_stop_emission_by_name(editable, "insert_text");
}

// The message layout shared by the message, string and list dialogs; extra (the entry or the
// list) goes below the text, icon before it.
void layOut(gtk::Widget *dialog, const char *title, const char *body, gtk::Widget *icon, gtk::Widget *extra,
            bool defaultIsOne)
{
    Utf8 t(title), b(body);
    G.gtk_window_set_title(dialog, t.get());
    G.gtk_window_set_modal(dialog, 1);
    G.gtk_window_set_resizable(dialog, 0);
    gtk::Widget *label = G.gtk_label_new(b.get());
    // With wrapping off, the line breaks in the body text alone decide how wide the label gets.
    G.gtk_label_set_line_wrap(label, 0);
    G.gtk_misc_set_alignment(label, 0.0f, 0.0f);
    gtk::Widget *hbox = G.gtk_hbox_new(0, 12);
    gtk::Widget *vbox = G.gtk_vbox_new(0, 12);
    G.gtk_box_pack_start(vbox, label, 0, 0, 0);
    // The extra widget expands and fills, while the label above it keeps its natural height.
    if (extra)
        G.gtk_box_pack_start(vbox, extra, 1, 1, 0);
    if (icon)
        G.gtk_box_pack_start(hbox, icon, 0, 0, 0);
    G.gtk_box_pack_start(hbox, vbox, 1, 1, 0);
    // The content box can be null when neither the accessor nor the instance layout is available,
    // so its use is guarded, as is that of the button box below.
    gtk::Widget *content = req_GetDialogContentArea(dialog);
    if (content) {
        G.gtk_box_pack_start(content, hbox, 0, 0, 0);
        G.gtk_box_set_spacing(content, 14);
    }
    G.gtk_container_set_border_width(dialog, 5);
    G.gtk_container_set_border_width(hbox, 5);
    if (gtk::Widget *actions = req_GetDialogActionArea(dialog)) {
        G.gtk_container_set_border_width(actions, 5);
        G.gtk_box_set_spacing(actions, 6);
    }
    // GTK looks for the button among those already in the dialog, so callers add their buttons
    // before calling this function. Response 1 is the OK button of the string and list dialogs.
    if (defaultIsOne)
        G.gtk_dialog_set_default_response(dialog, 1);
    // Shows only the contents. The dialog window itself stays hidden until gtk_dialog_run, which
    // leaves time to connect the map handler.
    G.gtk_widget_show_all(hbox);
}

// Returns a GTK stock id, or null for other values, in which case the message is laid out without
// an icon.
const char *iconName(int32_t icon)
{
    switch (icon) {
    case REQICON_INFORMATION:
        return "gtk-dialog-info";
    case REQICON_ERROR:
        return "gtk-dialog-error";
    case REQICON_WARNING:
        return "gtk-dialog-warning";
    case REQICON_QUESTION:
        return "gtk-dialog-question";
    default:
        return nullptr;
    }
}

// Returns the number of the button pressed, counted from 1 at the left, with the last one giving
// 0. Closing the window also gives 0, and -1 means the dialog could not be created.
int32_t systemRequest(GtkRequestBlock *b)
{
    gtk::Widget *dialog = G.gtk_dialog_new();
    if (!dialog)
        return -1;
    switch (b->buttonMode) {
    case 0:
        G.gtk_dialog_add_button(dialog, "gtk-ok", 1);
        G.gtk_dialog_add_button(dialog, "gtk-cancel", 0);
        break;
    case 1:
        G.gtk_dialog_add_button(dialog, "gtk-yes", 1);
        G.gtk_dialog_add_button(dialog, "gtk-no", 0);
        break;
    case 2:
        // The ids are the result values themselves: Yes is 1, No is 2, and Cancel, being last, is
        // 0.
        G.gtk_dialog_add_button(dialog, "gtk-yes", 1);
        G.gtk_dialog_add_button(dialog, "gtk-no", 2);
        G.gtk_dialog_add_button(dialog, "gtk-cancel", 0);
        break;
    case 4: {
        const char *text = b->buttons ? b->buttons : "";
        // The number of parts is one more than the number of bars. It is needed in advance to
        // recognise the last button, whose response is 0: "Save|Discard|Back" has 3 parts and
        // gives 1, 2 and 0, while a lone "Close" gives 0.
        int parts = 1;
        for (const char *p = text; *p; p++)
            parts += *p == '|';
        int number = 1;
        // The number goes up for each part, including an empty one that gets no button, so the
        // buttons after a gap keep their positions: in "A||C|D" the responses are 1, 3 and 0.
        for (const char *start = text;; number++) {
            const char *bar = std::strchr(start, '|');
            size_t len = bar ? size_t(bar - start) : std::strlen(start);
            if (len) {
                // The part is copied because it ends at a bar rather than a NUL, and the
                // conversion needs a terminated string.
                char *part = static_cast<char *>(std::malloc(len + 1));
                if (part) {
                    std::memcpy(part, start, len);
                    part[len] = 0;
                    Utf8 label(part);
                    G.gtk_dialog_add_button(dialog, label.get(), number == parts ? 0 : number);
                    std::free(part);
                }
            }
            if (!bar)
                break;
            start = bar + 1;
        }
        break;
    }
    default:
        // A single OK button is also the last one, so it answers 0.
        G.gtk_dialog_add_button(dialog, "gtk-ok", 0);
        break;
    }
    gtk::Widget *icon = nullptr;
    if (const char *name = iconName(b->icon)) {
        icon = G.gtk_image_new_from_stock(name, gtk::ICON_SIZE_DIALOG);
        if (icon)
            G.gtk_misc_set_alignment(icon, 0.5f, 0.0f);
    }
    layOut(dialog, b->title, b->body, icon, nullptr, false);
    connectMapped(dialog, b);
    int response = G.gtk_dialog_run(dialog);
    G.gtk_widget_destroy(dialog);
    // GTK reports a closed window with a negative response; it is folded into 0, the answer of the
    // last button. The buttons' own ids are 0 or above, so they can't be mistaken for it.
    if (response == gtk::RESPONSE_NONE || response == gtk::RESPONSE_DELETE_EVENT)
        return 0;
    return response;
}

// Returns 1 with a new os_Alloc string in textOut, 0 when the dialog was cancelled or closed, and
// -1 when a widget or the answer's memory could not be had. In the last two cases textOut stays
// null.
int32_t stringRequest(GtkRequestBlock *b)
{
    *b->textOut = nullptr;
    gtk::Widget *dialog = G.gtk_dialog_new();
    if (!dialog)
        return -1;
    gtk::Widget *entry = G.gtk_entry_new();
    if (!entry) {
        // The entry has no parent yet, so the dialog is the only thing to release here.
        G.gtk_widget_destroy(dialog);
        return -1;
    }
    G.gtk_dialog_add_button(dialog, "gtk-ok", 1);
    G.gtk_dialog_add_button(dialog, "gtk-cancel", 0);
    if (b->defaultText && b->defaultText[0]) {
        Utf8 text(b->defaultText);
        G.gtk_entry_set_text(entry, text.get());
    }
    // Set after the default text: GTK cuts a text that is already longer down to the new limit. A
    // value of 0 or less leaves the length unlimited.
    if (b->maxLength > 0)
        G.gtk_entry_set_max_length(entry, b->maxLength);
    if (b->password)
        G.gtk_entry_set_visibility(entry, 0);
    // OK is the default answer: Return in the entry gives it, as in every other text dialog.
    if (G.gtk_entry_set_activates_default)
        G.gtk_entry_set_activates_default(entry, 1);
    // Only the width comes from the geometry; -1 leaves the height to the entry's natural size.
    if (b->geometry && b->geometry->width > 0)
        G.gtk_widget_set_size_request(entry, b->geometry->width, -1);
    // Connected after the default text has been set, so the filter acts on what the user types or
    // pastes and not on that text.
    if (b->type == REQ_STRING_NUMERICAL)
        G.g_signal_connect_data(entry, "insert_text", reinterpret_cast<gtk::Callback>(onNumericInsert), nullptr,
                                nullptr, 0);
    layOut(dialog, b->title, b->body, nullptr, entry, true);
    connectMapped(dialog, b);
    int response = G.gtk_dialog_run(dialog);
    int32_t result = 0;
    if (response == 1) {
        // GTK returns a pointer to the entry's own buffer, so the text has to be copied before the
        // dialog, and the entry with it, is destroyed.
        const char *text = G.gtk_entry_get_text(entry);
        char *answer = copyFromUtf8(text ? text : "");
        if (answer) {
            *b->textOut = answer;
            result = 1;
        } else {
            // Running out of memory is kept apart from a cancelled dialog, which returns 0.
            result = -1;
        }
    }
    G.gtk_widget_destroy(dialog);
    return result;
}

// Returns 1 for OK, 0 for Cancel or a closed window and -1 when no dialog could be made. OK with
// no row selected also returns 1, with indexOut left at -1, so a caller has to look at both
// values.
int32_t listRequest(GtkRequestBlock *b)
{
    b->indexOut = -1;
    gtk::Widget *dialog = G.gtk_dialog_new();
    if (!dialog)
        return -1;
    G.gtk_dialog_add_button(dialog, "gtk-ok", 1);
    G.gtk_dialog_add_button(dialog, "gtk-cancel", 0);
    gtk::Widget *scrolled = G.gtk_scrolled_window_new(nullptr, nullptr);
    G.gtk_scrolled_window_set_policy(scrolled, gtk::POLICY_AUTOMATIC, gtk::POLICY_ALWAYS);
    gtk::GType column = gtk::TYPE_STRING;
    void *store = G.gtk_list_store_newv(1, &column);
    int row = 0;
    // The choices are NUL-terminated strings laid end to end, and an empty string ends the list:
    // "red\0blue\0\0" gives rows 0 and 1 and leaves row at 2. A null pointer gives an empty list.
    for (const char *c = b->choices; c && *c; c += std::strlen(c) + 1, row++) {
        Utf8 text(c);
        // The column is bound to the renderer's "markup" attribute, so a raw "<" or "&" in a
        // choice would be parsed as Pango markup. Escaped, it is displayed as written.
        char *escaped = G.g_markup_escape_text(text.get(), -1);
        gtk::TreeIter iter{};
        G.gtk_list_store_insert(store, &iter, row);
        // Column and value pairs follow the iterator, and the -1 ends the variable argument list.
        G.gtk_list_store_set(store, &iter, 0, escaped ? escaped : "", -1);
        if (escaped)
            G.g_free(escaped);
    }
    gtk::Widget *tree = G.gtk_tree_view_new();
    G.gtk_tree_view_set_model(tree, store);
    // The view took its own reference when the model was set. Dropping the creator's reference
    // leaves the view as the owner, so the store goes when the dialog is destroyed.
    G.g_object_unref(store);
    G.gtk_tree_view_set_headers_visible(tree, 0);
    void *renderer = G.gtk_cell_renderer_text_new();
    void *col = G.gtk_tree_view_column_new_with_attributes("unnamed", renderer, "markup", 0, nullptr);
    G.gtk_tree_view_append_column(tree, col);
    G.gtk_container_add(scrolled, tree);
    // The requested geometry can only enlarge the list: a width of 100 still gives 250, while 400
    // is used as it is.
    int width = b->geometry && b->geometry->width > 250 ? b->geometry->width : 250;
    int height = b->geometry && b->geometry->height > 200 ? b->geometry->height : 200;
    G.gtk_widget_set_size_request(tree, width, height);
    void *selection = G.gtk_tree_view_get_selection(tree);
    // Here row holds the number of rows, so valid start indices run from 0 to row - 1. Anything
    // else starts with no selection.
    if (b->active == -1 || b->active < 0 || b->active >= row) {
        G.gtk_tree_selection_unselect_all(selection);
    } else {
        // The -1 ends the index list, so the path names one top-level row. The caller owns the
        // path and frees it once the row is selected and scrolled into view.
        void *path = G.gtk_tree_path_new_from_indices(b->active, -1);
        G.gtk_tree_selection_select_path(selection, path);
        G.gtk_tree_view_scroll_to_cell(tree, path, nullptr, 0, 0.0f, 0.0f);
        G.gtk_tree_path_free(path);
    }
    layOut(dialog, b->title, b->body, nullptr, scrolled, true);
    connectMapped(dialog, b);
    int response = G.gtk_dialog_run(dialog);
    int32_t result = response;
    if (response == gtk::RESPONSE_NONE || response == gtk::RESPONSE_DELETE_EVENT) {
        result = 0;
    } else if (response == 1) {
        void *model = nullptr;
        gtk::TreeIter iter{};
        // The selection belongs to the tree view and can still be read, because gtk_dialog_run
        // returns without destroying the dialog when a button is pressed.
        if (G.gtk_tree_selection_get_selected(selection, &model, &iter)) {
            void *path = G.gtk_tree_model_get_path(model, &iter);
            if (path) {
                // The index array is part of the path, so the value is taken out before the path
                // is freed.
                if (int *indices = G.gtk_tree_path_get_indices(path))
                    b->indexOut = indices[0];
                G.gtk_tree_path_free(path);
            }
        }
    }
    G.gtk_widget_destroy(dialog);
    return result;
}

// Cuts the list at index, adds "*.ext" for the extension at cursor (a leading dot skipped) and
// moves the cursor past the cut.
void addExtensionPattern(void *filter, char *buffer, size_t index, size_t *cursor)
{
    // Ending the part in place lets the rest of the buffer serve as the string. For "png|.jpg" the
    // cut at 3 gives "*.png" and moves the cursor to 4; the cut at 8 gives "*.jpg" with the dot
    // skipped.
    buffer[index] = 0;
    const char *ext = buffer + *cursor;
    if (*ext == '.')
        ext++;
    // Longer extensions are cut: after "*." and the final NUL there is room for 125 characters.
    char pattern[128];
    std::snprintf(pattern, sizeof pattern, "*.%s", ext);
    G.gtk_file_filter_add_pattern(filter, pattern);
    *cursor = index + 1;
}

void addExtensions(void *filter, const char *list)
{
    // Works on a copy because the parts are cut in place and the caller's list must stay as it is.
    // At most 1024 characters of the list are used.
    char buffer[1025];
    std::snprintf(buffer, sizeof buffer, "%s", list);
    size_t cursor = 0;
    size_t len = std::strlen(buffer);
    // The loop includes index len, so the terminating NUL closes the last extension just as a bar
    // closes the others. The length is measured beforehand, since the cuts put further NULs into
    // the buffer.
    for (size_t i = 0; i <= len; i++)
        if (buffer[i] == '|' || buffer[i] == 0)
            addExtensionPattern(filter, buffer, i, &cursor);
}

// A missing or empty filter, "*" and the AmigaDOS wildcard "#?" all count as matching every file.
bool matchesAll(const char *filter)
{
    return !filter || !filter[0] || std::strcmp(filter, "*") == 0 || std::strcmp(filter, "#?") == 0;
}

void addFilters(gtk::Widget *chooser, const GtkRequestBlock *b)
{
    // A filter list takes precedence: when there is one, the single pattern is not looked at.
    if (b->filters) {
        for (const FileFilter *f = b->filters; f; f = f->next) {
            void *filter = G.gtk_file_filter_new();
            if (!filter)
                continue;
            G.gtk_file_filter_set_name(filter, f->description ? f->description : "");
            if (matchesAll(f->filter)) {
                G.gtk_file_filter_add_pattern(filter, "*");
                G.gtk_file_filter_add_pattern(filter, "*.*");
            } else {
                addExtensions(filter, f->filter);
            }
            G.gtk_file_chooser_add_filter(chooser, filter);
        }
        return;
    }
    if (!b->pattern)
        return;
    void *all = G.gtk_file_filter_new();
    if (!all)
        return;
    void *only = G.gtk_file_filter_new();
    if (!only) {
        // Both filters are created before either is used, so a failure leaves the chooser without
        // filters instead of with half the pair. The first has not been given to the chooser yet
        // and is released here.
        G.g_object_unref(all);
        return;
    }
    G.gtk_file_filter_set_name(all, err_GetMessage(517));
    G.gtk_file_filter_add_pattern(all, "*");
    G.gtk_file_filter_add_pattern(all, "*.*");
    G.gtk_file_filter_set_name(only, err_GetMessage(518));
    addExtensions(only, b->pattern);
    G.gtk_file_chooser_add_filter(chooser, all);
    G.gtk_file_chooser_add_filter(chooser, only);
    // The filter for all files comes first in the list, but the one for the pattern is active when
    // the dialog opens.
    G.gtk_file_chooser_set_filter(chooser, only);
}

// The directory of the first name (with its separator), the file parts and their count.
int32_t storeFileAnswer(GtkRequestBlock *b, char *const *names, uint32_t count)
{
    // At least one name is required, since the directory comes from the first. The chooser's
    // selection is taken to lie in that one directory, and the other names contribute only their
    // file parts.
    const char *first = names[0];
    size_t dirLen = size_t(file_FilePart(first) - first);
    // Starts at 1 for a byte beyond the last name. Parts "x.txt" and "y.txt" need 1 + 6 + 6 = 13
    // bytes, and the copy loop below fills the first 12.
    size_t filesLen = 1;
    for (uint32_t i = 0; i < count; i++)
        filesLen += std::strlen(file_FilePartEx(names[i])) + 1;
    char *dir = static_cast<char *>(os_Alloc(static_cast<uint32_t>(dirLen + 1), 0));
    char *files = static_cast<char *>(os_Alloc(static_cast<uint32_t>(filesLen), 1));
    // The block is written only after both allocations have succeeded, so a failure leaves its
    // answer fields untouched.
    if (!dir || !files) {
        os_Free(dir);
        os_Free(files);
        return -1;
    }
    std::memcpy(dir, first, dirLen);
    dir[dirLen] = 0;
    char *out = files;
    for (uint32_t i = 0; i < count; i++) {
        const char *part = file_FilePartEx(names[i]);
        size_t n = std::strlen(part) + 1;
        std::memcpy(out, part, n);
        out += n;
    }
    b->dirOut = dir;
    b->filesOut = files;
    b->countOut = count;
    return 1;
}

// Returns 1 with dirOut, filesOut and countOut filled, 0 when the dialog was cancelled, and -1
// when it could not be made or the accepted names could not be delivered.
int32_t fileRequest(GtkRequestBlock *b)
{
    Utf8 title(b->title);
    gtk::Widget *chooser =
        b->save ? G.gtk_file_chooser_dialog_new(title.get(), nullptr, gtk::ACTION_SAVE, "gtk-cancel", gtk::RESPONSE_CANCEL,
                                                "gtk-save", gtk::RESPONSE_ACCEPT, nullptr)
                : G.gtk_file_chooser_dialog_new(title.get(), nullptr, gtk::ACTION_OPEN, "gtk-cancel", gtk::RESPONSE_CANCEL,
                                                "gtk-open", gtk::RESPONSE_ACCEPT, nullptr);
    if (!chooser)
        return -1;
    if (b->multiSelect)
        G.gtk_file_chooser_set_select_multiple(chooser, 1);
    if (b->save)
        G.gtk_file_chooser_set_do_overwrite_confirmation(chooser, 1);
    {
        Utf8 path(b->path), file(b->file);
        char initial[1024];
        // Path and file are joined in a fixed buffer, so a path longer than 1023 bytes is cut.
        // With neither of them given, the chooser keeps its own starting place.
        std::snprintf(initial, sizeof initial, "%s", b->path ? path.get() : "");
        if (b->file && b->file[0])
            file_AddPart(initial, file.get(), sizeof initial);
        if (initial[0])
            G.gtk_file_chooser_set_filename(chooser, initial);
    }
    addFilters(chooser, b);
    connectMapped(chooser, b);
    int response = G.gtk_dialog_run(chooser);
    int32_t result = 0;
    if (response == gtk::RESPONSE_ACCEPT) {
        // Gathered first: the names come in UTF-8 and go out in the script's encoding.
        gtk::SList *list = nullptr;
        char *single = nullptr;
        if (b->multiSelect)
            list = G.gtk_file_chooser_get_filenames(chooser);
        else
            single = G.gtk_file_chooser_get_filename(chooser);
        uint32_t count = 0;
        if (single)
            count = 1;
        // Entries without data are left out here and again in the copy loop, so the count matches
        // the slots that loop fills.
        for (gtk::SList *l = list; l; l = l->next)
            count += l->data != nullptr;
        // Once the dialog has been accepted the answer is an error until names are stored; 0 would
        // look like a cancelled dialog.
        result = -1;
        if (count) {
            char **names = static_cast<char **>(os_Alloc(count * sizeof(char *), 1));
            bool ok = names != nullptr;
            uint32_t n = 0;
            // n goes up as a slot is taken, so the clean-up below covers exactly the slots that
            // were assigned. The first failed copy clears ok and stops the rest.
            if (single && ok)
                ok = (names[n++] = copyFromUtf8(single)) != nullptr;
            for (gtk::SList *l = list; l && ok; l = l->next)
                if (l->data)
                    ok = (names[n++] = copyFromUtf8(static_cast<char *>(l->data))) != nullptr;
            if (ok)
                result = storeFileAnswer(b, names, count);
            if (names) {
                // These are intermediate copies in the script's encoding. storeFileAnswer has made
                // its own, so they are released whether it succeeded or not.
                for (uint32_t i = 0; i < n; i++)
                    os_Free(names[i]);
                os_Free(names);
            }
        }
        if (single)
            G.g_free(single);
        // GTK hands over both the list and the strings in it: each string goes to g_free, then the
        // nodes to g_slist_free.
        for (gtk::SList *l = list; l; l = l->next)
            G.g_free(l->data);
        if (list)
            G.g_slist_free(list);
    }
    G.gtk_widget_destroy(chooser);
    return result;
}

// The save flag chooses a dialog that can also create a folder. The chosen directory is returned
// whole in dirOut as an os_Alloc string, with result 1; cancelling gives 0 and a failure -1.
int32_t pathRequest(GtkRequestBlock *b)
{
    Utf8 title(b->title);
    gtk::Widget *chooser = G.gtk_file_chooser_dialog_new(
        title.get(), nullptr, b->save ? gtk::ACTION_CREATE_FOLDER : gtk::ACTION_SELECT_FOLDER, "gtk-cancel",
        gtk::RESPONSE_CANCEL, "gtk-open", gtk::RESPONSE_ACCEPT, nullptr);
    if (!chooser)
        return -1;
    if (b->path && b->path[0]) {
        Utf8 path(b->path);
        G.gtk_file_chooser_set_current_folder(chooser, path.get());
    }
    connectMapped(chooser, b);
    int response = G.gtk_dialog_run(chooser);
    int32_t result = 0;
    if (response == gtk::RESPONSE_ACCEPT) {
        // An accepted dialog that yields no local file name, or whose name can't be copied, counts
        // as a failure and not as a cancel.
        result = -1;
        if (char *name = G.gtk_file_chooser_get_filename(chooser)) {
            if ((b->dirOut = copyFromUtf8(name)) != nullptr)
                result = 1;
            G.g_free(name);
        }
    }
    G.gtk_widget_destroy(chooser);
    return result;
}

int32_t fontRequest(GtkRequestBlock *b)
{
    Utf8 title(b->title);
    gtk::Widget *dialog = G.gtk_font_selection_dialog_new(title.get());
    if (!dialog)
        return -1;
    if (b->fontName && b->fontName[0]) {
        char start[256];
        // Builds the description string GTK expects, family then size: "Sans" with size 12 becomes
        // "Sans 12".
        std::snprintf(start, sizeof start, "%s %d", b->fontName, b->size);
        G.gtk_font_selection_dialog_set_font_name(dialog, start);
    }
    int response = G.gtk_dialog_run(dialog);
    int32_t result = 0;
    // Apply is accepted as a final answer just like OK.
    if (response == gtk::RESPONSE_OK || response == gtk::RESPONSE_APPLY) {
        char *name = G.gtk_font_selection_dialog_get_font_name(dialog);
        void *desc = name ? G.pango_font_description_from_string(name) : nullptr;
        if (desc) {
            FontRequestResult *out = b->fontOut;
            const char *family = G.pango_font_description_get_family(desc);
            // The family string belongs to the description, so it is copied before the description
            // is freed.
            std::snprintf(out->family, sizeof out->family, "%s", family ? family : "");
            int style = G.pango_font_description_get_style(desc);
            out->slant = style == gtk::STYLE_OBLIQUE ? 110 : style == gtk::STYLE_ITALIC ? 100 : 0;
            out->weight = req_GtkFontWeight(G.pango_font_description_get_weight(desc));
            // The size is the last word of the font name: "Sans Bold 12" gives 12, and a
            // fractional "12.5" gives 12 because atoi stops at the dot. The pointer leads into
            // name, which therefore must not be freed until after this.
            const char *space = std::strrchr(name, ' ');
            out->size = space ? std::atoi(space + 1) : 0;
            out->underline = out->strikeout = out->color = 0;
            // Derived from the mapped weight, not from Pango's: Pango's 700 has become 200 by now,
            // which sets bold.
            out->bold = out->weight == 180 || out->weight == 200 || out->weight == 205;
            out->italic = out->slant == 100 || out->slant == 110;
            G.pango_font_description_free(desc);
            result = 1;
        }
        if (name)
            G.g_free(name);
    }
    G.gtk_widget_destroy(dialog);
    return result;
}

int32_t colourRequest(GtkRequestBlock *b)
{
    Utf8 title(b->title);
    gtk::Widget *dialog = G.gtk_color_selection_dialog_new(title.get());
    if (!dialog)
        return -1;
    // Toolkit releases without the accessor keep the colour selection as the first member after
    // the GtkDialog part of the record.
    gtk::Widget *selection = G.gtk_color_selection_dialog_get_color_selection
                                 ? G.gtk_color_selection_dialog_get_color_selection(dialog)
                                 : memberAfter(dialog, G.gtk_dialog_get_type(), 0);
    if (!selection) {
        G.gtk_widget_destroy(dialog);
        return -1;
    }
    // -1 means no starting colour was given.
    if (b->initialColour != -1) {
        uint32_t c = static_cast<uint32_t>(b->initialColour);
        // Widens each 8-bit channel of 0xRRGGBB to GDK's 16 bits: 0xFF8000 gives red 65280, green
        // 32768 and blue 0. Dividing by 256 on the way out gives back 255, 128 and 0, so an
        // unchanged colour returns as the same value.
        gtk::Color colour{0, uint16_t(((c >> 16) & 0xFF) * 256), uint16_t(((c >> 8) & 0xFF) * 256),
                          uint16_t((c & 0xFF) * 256)};
        G.gtk_color_selection_set_current_color(selection, &colour);
    }
    connectMapped(dialog, b);
    int response = G.gtk_dialog_run(dialog);
    int32_t result = 0;
    if (response == gtk::RESPONSE_OK) {
        gtk::Color colour{};
        G.gtk_color_selection_get_current_color(selection, &colour);
        b->colourOut = (colour.red / 256) * 65536 + (colour.green / 256) * 256 + colour.blue / 256;
        result = 1;
    }
    G.gtk_widget_destroy(dialog);
    return result;
}

// What each dialog calls beyond the few every dialog uses.
template <typename... F>
bool all(F... f)
{
    // Folds over the arguments with &&, so a single null pointer makes the result false.
    return ((f != nullptr) && ...);
}

}  // namespace

gtk::Widget *req_GetDialogContentArea(gtk::Widget *dialog)
{
    if (G.gtk_dialog_get_content_area)
        return G.gtk_dialog_get_content_area(dialog);
    // In the older record layout the content box is the first member after the GtkWindow part.
    return memberAfter(dialog, G.gtk_window_get_type(), 0);
}

gtk::Widget *req_GetDialogActionArea(gtk::Widget *dialog)
{
    if (G.gtk_dialog_get_action_area)
        return G.gtk_dialog_get_action_area(dialog);
    // The button box is the second member after the GtkWindow part.
    return memberAfter(dialog, G.gtk_window_get_type(), 1);
}

int32_t req_GtkButtonMode(const char *buttons)
{
    // The whole text is compared, ignoring case: "ok|cancel" gives 0, but "Cancel|OK" is not a
    // known set and gives 4, for systemRequest to split at the bars.
    if (!buttons || strcasecmp(buttons, "OK") == 0)
        return 3;
    if (strcasecmp(buttons, "OK|Cancel") == 0)
        return 0;
    if (strcasecmp(buttons, "Yes|No") == 0)
        return 1;
    if (strcasecmp(buttons, "Yes|No|Cancel") == 0)
        return 2;
    return 4;
}

int32_t req_GtkFontWeight(int32_t pangoWeight)
{
    static const int32_t kMap[][2] = {{100, 0},   {200, 40},  {300, 50},  {380, 75},  {400, 80},  {500, 100},
                                      {600, 180}, {700, 200}, {800, 205}, {900, 210}, {1000, 215}};
    // Only exact weights are found. A value between two steps, such as 450, falls through to 80,
    // the same as Pango's normal weight of 400.
    for (const auto &m : kMap)
        if (m[0] == pangoWeight)
            return m[1];
    return 80;
}

int32_t req_GtkNumericFilter(const char *text, int32_t length, char *out)
{
    int32_t n = 0;
    // Stops at the length or at a NUL, whichever comes first, so out needs room for length
    // characters at most. No terminator is written and the caller has to use the count: "-1,5a.2"
    // gives "-15.2" and 5. Characters are judged one by one, so "1-2" passes unchanged.
    for (int32_t i = 0; i < length && text[i]; i++) {
        char c = text[i];
        if ((c >= '0' && c <= '9') || c == '-' || c == '.')
            out[n++] = c;
    }
    return n;
}

uint32_t req_GtkCanRun(uint32_t code)
{
    const GtkApi &g = req_Gtk;
    // Needed whatever the dialog. Entries that the code tests for itself before calling, such as
    // gdk_x11_drawable_get_xdisplay and gtk_entry_set_activates_default, are left out on purpose:
    // lacking them costs a detail, not the dialog.
    bool base = all(g.g_malloc, g.g_free, g.gtk_dialog_run, g.gtk_widget_destroy, g.g_signal_connect_data,
                    g.gdk_x11_drawable_get_xid, g.g_main_loop_new, g.g_main_context_iteration);
    // The shared needs of the three dialogs that go through layOut. For each of the two boxes
    // either the accessor or g_type_query will do, matching the fallback in memberAfter. A new
    // toolkit call in layOut belongs in this list too.
    bool message = all(g.gtk_dialog_new, g.gtk_dialog_add_button, g.gtk_dialog_set_default_response,
                       g.gtk_window_set_title, g.gtk_window_set_modal, g.gtk_window_set_resizable, g.gtk_label_new,
                       g.gtk_label_set_line_wrap, g.gtk_misc_set_alignment, g.gtk_hbox_new, g.gtk_vbox_new,
                       g.gtk_box_pack_start, g.gtk_box_set_spacing, g.gtk_container_set_border_width,
                       g.gtk_widget_show_all) &&
                   (g.gtk_dialog_get_content_area || g.g_type_query) &&
                   (g.gtk_dialog_get_action_area || g.g_type_query);
    if (!base)
        return 0;
    switch (code) {
    case GTKREQ_SYSTEM:
        return message && g.gtk_image_new_from_stock;
    case GTKREQ_STRING:
        return message && all(g.gtk_entry_new, g.gtk_entry_set_text, g.gtk_entry_get_text, g.gtk_entry_set_max_length,
                              g.gtk_entry_set_visibility, g.gtk_widget_set_size_request, g.gtk_editable_insert_text,
                              g.g_signal_handlers_block_matched, g.g_signal_handlers_unblock_matched,
                              g.g_signal_stop_emission_by_name);
    case GTKREQ_LIST:
        return message && all(g.gtk_scrolled_window_new, g.gtk_scrolled_window_set_policy, g.gtk_list_store_newv,
                              g.gtk_list_store_insert, g.gtk_list_store_set, g.g_markup_escape_text,
                              g.gtk_tree_view_new, g.gtk_tree_view_set_model, g.g_object_unref,
                              g.gtk_tree_view_set_headers_visible, g.gtk_cell_renderer_text_new,
                              g.gtk_tree_view_column_new_with_attributes, g.gtk_tree_view_append_column,
                              g.gtk_container_add, g.gtk_widget_set_size_request, g.gtk_tree_view_get_selection,
                              g.gtk_tree_selection_unselect_all, g.gtk_tree_path_new_from_indices,
                              g.gtk_tree_selection_select_path, g.gtk_tree_view_scroll_to_cell, g.gtk_tree_path_free,
                              g.gtk_tree_selection_get_selected, g.gtk_tree_model_get_path,
                              g.gtk_tree_path_get_indices);
    case GTKREQ_FILE:
        // Both the single and the multiple selection calls are required, because the check sees
        // only the request code and not the flags in the block.
        return all(g.gtk_file_chooser_dialog_new, g.gtk_file_chooser_set_select_multiple,
                   g.gtk_file_chooser_set_do_overwrite_confirmation, g.gtk_file_chooser_set_filename,
                   g.gtk_file_filter_new, g.gtk_file_filter_set_name, g.gtk_file_filter_add_pattern,
                   g.gtk_file_chooser_add_filter, g.gtk_file_chooser_set_filter, g.gtk_file_chooser_get_filename,
                   g.gtk_file_chooser_get_filenames, g.g_slist_free, g.g_object_unref);
    case GTKREQ_PATH:
        return all(g.gtk_file_chooser_dialog_new, g.gtk_file_chooser_set_current_folder,
                   g.gtk_file_chooser_get_filename);
    case GTKREQ_FONT:
        return all(g.gtk_font_selection_dialog_new, g.gtk_font_selection_dialog_set_font_name,
                   g.gtk_font_selection_dialog_get_font_name, g.pango_font_description_from_string,
                   g.pango_font_description_get_family, g.pango_font_description_get_style,
                   g.pango_font_description_get_weight, g.pango_font_description_free);
    case GTKREQ_COLOUR:
        return all(g.gtk_color_selection_dialog_new, g.gtk_color_selection_set_current_color,
                   g.gtk_color_selection_get_current_color) &&
               (g.gtk_color_selection_dialog_get_color_selection || (g.g_type_query && g.gtk_dialog_get_type));
    // Unknown codes, and the idle code, have no dialog to show.
    default:
        return 0;
    }
}

void req_GtkRunRequest(GtkRequestBlock *b, uint32_t code)
{
    // An unknown code reports the same -1 as a dialog that could not be created.
    int32_t result = -1;
    switch (code) {
    case GTKREQ_SYSTEM:
        result = systemRequest(b);
        break;
    case GTKREQ_FILE:
        result = fileRequest(b);
        break;
    case GTKREQ_PATH:
        result = pathRequest(b);
        break;
    case GTKREQ_STRING:
        result = stringRequest(b);
        break;
    case GTKREQ_LIST:
        result = listRequest(b);
        break;
    case GTKREQ_FONT:
        result = fontRequest(b);
        break;
    case GTKREQ_COLOUR:
        result = colourRequest(b);
        break;
    default:
        break;
    }
    // The dialog has been destroyed by now, so the parent's window id is not kept beyond the
    // request it came with.
    g_parentWindow = 0;
    b->result = result;
}
