// The desktop dialogs: GTK 2, GLib, GObject and Pango opened at run time, the functions the
// dialogs call, the request block the main thread shares with the requester thread, and the
// dialogs themselves. Nothing here is linked against GTK; the few toolkit types the dialogs touch
// are declared by layout below.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "display/requester/req.h"

namespace gtk {

using Widget = void;
using GType = unsigned long;
using gboolean = int;
using Callback = void (*)();

struct Color {
    uint32_t pixel;
    uint16_t red, green, blue;
};
struct TreeIter {
    int32_t stamp;
    void *userData, *userData2, *userData3;
};
struct SList {
    void *data;
    SList *next;
};
struct TypeQuery {
    GType type;
    const char *typeName;
    unsigned classSize;
    unsigned instanceSize;
};
// The first members of every GdkEvent.
struct EventAny {
    int32_t type;
    void *window;
    int8_t sendEvent;
};

constexpr int RESPONSE_NONE = -1;
constexpr int RESPONSE_ACCEPT = -3;
constexpr int RESPONSE_DELETE_EVENT = -4;
constexpr int RESPONSE_OK = -5;
constexpr int RESPONSE_CANCEL = -6;
constexpr int RESPONSE_APPLY = -10;
constexpr int ICON_SIZE_DIALOG = 6;
constexpr int ACTION_OPEN = 0, ACTION_SAVE = 1, ACTION_SELECT_FOLDER = 2, ACTION_CREATE_FOLDER = 3;
constexpr int POLICY_ALWAYS = 0, POLICY_AUTOMATIC = 1;
constexpr GType TYPE_STRING = 16 << 2;
constexpr unsigned SIGNAL_MATCH_FUNC = 1 << 3, SIGNAL_MATCH_DATA = 1 << 4;
constexpr int STYLE_OBLIQUE = 1, STYLE_ITALIC = 2;

}  // namespace gtk

// The libraries, in the order they are opened.
enum GtkLibrary : int32_t { GTKLIB_PANGO = 0, GTKLIB_GTK = 1, GTKLIB_GLIB = 2, GTKLIB_GOBJECT = 3, GTKLIB_COUNT = 4 };

// X(library, name, return type, parameter list). Entries marked optional are resolved when
// present and never reported missing.
#define REQ_GTK_FUNCTIONS(X, OPT)                                                                              \
    X(GTK, gtk_init, void, (int *, char ***))                                                                  \
    X(GTK, gtk_disable_setlocale, void, ())                                                                    \
    X(GTK, gtk_dialog_new, gtk::Widget *, ())                                                                  \
    X(GTK, gtk_dialog_add_button, gtk::Widget *, (void *, const char *, int))                                  \
    X(GTK, gtk_dialog_set_default_response, void, (void *, int))                                               \
    X(GTK, gtk_dialog_run, int, (void *))                                                                      \
    OPT(GTK, gtk_dialog_get_action_area, gtk::Widget *, (void *))                                              \
    OPT(GTK, gtk_dialog_get_content_area, gtk::Widget *, (void *))                                             \
    X(GTK, gtk_window_set_title, void, (void *, const char *))                                                 \
    X(GTK, gtk_window_set_modal, void, (void *, gtk::gboolean))                                                \
    X(GTK, gtk_window_set_resizable, void, (void *, gtk::gboolean))                                            \
    X(GTK, gtk_window_present, void, (void *))                                                                 \
    X(GTK, gtk_label_new, gtk::Widget *, (const char *))                                                       \
    X(GTK, gtk_label_set_text, void, (void *, const char *))                                                   \
    X(GTK, gtk_label_set_line_wrap, void, (void *, gtk::gboolean))                                             \
    X(GTK, gtk_misc_set_alignment, void, (void *, float, float))                                               \
    X(GTK, gtk_hbox_new, gtk::Widget *, (gtk::gboolean, int))                                                  \
    X(GTK, gtk_vbox_new, gtk::Widget *, (gtk::gboolean, int))                                                  \
    X(GTK, gtk_box_pack_start, void, (void *, void *, gtk::gboolean, gtk::gboolean, unsigned))                 \
    X(GTK, gtk_box_set_spacing, void, (void *, int))                                                           \
    X(GTK, gtk_container_set_border_width, void, (void *, unsigned))                                          \
    X(GTK, gtk_container_add, void, (void *, void *))                                                          \
    X(GTK, gtk_widget_destroy, void, (void *))                                                                 \
    X(GTK, gtk_widget_show, void, (void *))                                                                    \
    X(GTK, gtk_widget_show_all, void, (void *))                                                                \
    X(GTK, gtk_widget_realize, void, (void *))                                                                 \
    X(GTK, gtk_widget_set_size_request, void, (void *, int, int))                                              \
    X(GTK, gtk_image_new_from_stock, gtk::Widget *, (const char *, int))                                       \
    X(GTK, gtk_file_filter_new, void *, ())                                                                    \
    X(GTK, gtk_file_filter_set_name, void, (void *, const char *))                                             \
    X(GTK, gtk_file_filter_add_pattern, void, (void *, const char *))                                          \
    X(GTK, gtk_file_chooser_dialog_new, gtk::Widget *, (const char *, void *, int, const char *, ...))         \
    X(GTK, gtk_file_chooser_set_select_multiple, void, (void *, gtk::gboolean))                                \
    X(GTK, gtk_file_chooser_set_do_overwrite_confirmation, void, (void *, gtk::gboolean))                      \
    X(GTK, gtk_file_chooser_add_filter, void, (void *, void *))                                                \
    X(GTK, gtk_file_chooser_set_filter, void, (void *, void *))                                                \
    X(GTK, gtk_file_chooser_get_filename, char *, (void *))                                                    \
    X(GTK, gtk_file_chooser_set_filename, gtk::gboolean, (void *, const char *))                               \
    X(GTK, gtk_file_chooser_get_filenames, gtk::SList *, (void *))                                             \
    X(GTK, gtk_file_chooser_set_current_folder, gtk::gboolean, (void *, const char *))                         \
    X(GTK, gtk_editable_insert_text, void, (void *, const char *, int, int *))                                 \
    X(GTK, gtk_entry_new, gtk::Widget *, ())                                                                   \
    X(GTK, gtk_entry_set_visibility, void, (void *, gtk::gboolean))                                            \
    X(GTK, gtk_entry_set_max_length, void, (void *, int))                                                      \
    X(GTK, gtk_entry_set_text, void, (void *, const char *))                                                   \
    X(GTK, gtk_entry_get_text, const char *, (void *))                                                         \
    X(GTK, gdk_x11_drawable_get_xid, XID, (void *))                                                            \
    X(GTK, gtk_color_selection_dialog_new, gtk::Widget *, (const char *))                                      \
    OPT(GTK, gtk_color_selection_dialog_get_color_selection, gtk::Widget *, (void *))                          \
    X(GTK, gtk_color_selection_set_current_color, void, (void *, const gtk::Color *))                         \
    X(GTK, gtk_color_selection_get_current_color, void, (void *, gtk::Color *))                               \
    X(GTK, gtk_scrolled_window_new, gtk::Widget *, (void *, void *))                                           \
    X(GTK, gtk_scrolled_window_set_policy, void, (void *, int, int))                                           \
    X(GTK, gtk_tree_view_new, gtk::Widget *, ())                                                               \
    X(GTK, gtk_tree_view_column_new_with_attributes, void *, (const char *, void *, ...))                      \
    X(GTK, gtk_cell_renderer_text_new, void *, ())                                                             \
    X(GTK, gtk_tree_view_append_column, int, (void *, void *))                                                 \
    X(GTK, gtk_tree_view_set_model, void, (void *, void *))                                                    \
    X(GTK, gtk_tree_view_get_model, void *, (void *))                                                          \
    X(GTK, gtk_tree_view_get_selection, void *, (void *))                                                      \
    X(GTK, gtk_tree_view_scroll_to_cell, void, (void *, void *, void *, gtk::gboolean, float, float))          \
    X(GTK, gtk_tree_view_set_headers_visible, void, (void *, gtk::gboolean))                                   \
    X(GTK, gtk_list_store_newv, void *, (int, gtk::GType *))                                                   \
    X(GTK, gtk_list_store_insert, void, (void *, gtk::TreeIter *, int))                                        \
    X(GTK, gtk_list_store_set, void, (void *, gtk::TreeIter *, ...))                                           \
    X(GTK, gtk_tree_path_new_from_indices, void *, (int, ...))                                                 \
    X(GTK, gtk_tree_path_free, void, (void *))                                                                 \
    X(GTK, gtk_tree_path_get_indices, int *, (void *))                                                         \
    X(GTK, gtk_tree_model_get_path, void *, (void *, gtk::TreeIter *))                                         \
    X(GTK, gtk_tree_selection_select_path, void, (void *, void *))                                             \
    X(GTK, gtk_tree_selection_get_selected, gtk::gboolean, (void *, void **, gtk::TreeIter *))                 \
    X(GTK, gtk_tree_selection_unselect_all, void, (void *))                                                    \
    X(GTK, gtk_font_selection_dialog_new, gtk::Widget *, (const char *))                                       \
    X(GTK, gtk_font_selection_dialog_get_font_name, char *, (void *))                                          \
    X(GTK, gtk_font_selection_dialog_set_font_name, gtk::gboolean, (void *, const char *))                     \
    X(GTK, gtk_dialog_get_type, gtk::GType, ())                                                                \
    X(GTK, gtk_window_get_type, gtk::GType, ())                                                                \
    X(GTK, gtk_label_get_type, gtk::GType, ())                                                                 \
    X(GTK, gtk_misc_get_type, gtk::GType, ())                                                                  \
    X(GTK, gtk_file_chooser_get_type, gtk::GType, ())                                                          \
    X(GTK, gtk_box_get_type, gtk::GType, ())                                                                   \
    X(GTK, gtk_container_get_type, gtk::GType, ())                                                             \
    X(GTK, gtk_entry_get_type, gtk::GType, ())                                                                 \
    X(GTK, gtk_editable_get_type, gtk::GType, ())                                                              \
    X(GTK, gtk_widget_get_type, gtk::GType, ())                                                                \
    X(GTK, gtk_color_selection_dialog_get_type, gtk::GType, ())                                                \
    X(GTK, gtk_color_selection_get_type, gtk::GType, ())                                                       \
    X(GTK, gtk_scrolled_window_get_type, gtk::GType, ())                                                       \
    X(GTK, gtk_tree_view_get_type, gtk::GType, ())                                                             \
    X(GTK, gtk_tree_model_get_type, gtk::GType, ())                                                            \
    X(GTK, gtk_list_store_get_type, gtk::GType, ())                                                            \
    X(GTK, gtk_font_selection_dialog_get_type, gtk::GType, ())                                                 \
    X(GLIB, g_malloc, void *, (size_t))                                                                        \
    X(GLIB, g_free, void, (void *))                                                                            \
    X(GLIB, g_convert, char *, (const char *, ptrdiff_t, const char *, const char *, size_t *, size_t *, void **)) \
    X(GLIB, g_slist_free, void, (gtk::SList *))                                                                \
    X(GLIB, g_main_loop_new, void *, (void *, gtk::gboolean))                                                  \
    X(GLIB, g_main_context_iteration, gtk::gboolean, (void *, gtk::gboolean))                                  \
    X(GLIB, g_markup_escape_text, char *, (const char *, ptrdiff_t))                                           \
    X(GLIB, g_utf8_collate, int, (const char *, const char *))                                                 \
    X(GOBJECT, g_object_unref, void, (void *))                                                                 \
    X(GOBJECT, g_type_check_instance_cast, void *, (void *, gtk::GType))                                       \
    X(GOBJECT, g_signal_connect_data, unsigned long, (void *, const char *, gtk::Callback, void *, void *, int)) \
    X(GOBJECT, g_signal_handlers_block_matched, unsigned, (void *, unsigned, unsigned, uint32_t, void *, void *, void *)) \
    X(GOBJECT, g_signal_handlers_unblock_matched, unsigned, (void *, unsigned, unsigned, uint32_t, void *, void *, void *)) \
    X(GOBJECT, g_signal_stop_emission_by_name, void, (void *, const char *))                                   \
    X(PANGO, pango_font_description_from_string, void *, (const char *))                                       \
    X(PANGO, pango_font_description_get_family, const char *, (void *))                                        \
    X(PANGO, pango_font_description_get_style, int, (void *))                                                  \
    X(PANGO, pango_font_description_get_weight, int, (void *))                                                 \
    X(PANGO, pango_font_description_free, void, (void *))                                                      \
    /* not named by the toolkit's dialog needs, used where they exist */                                       \
    OPT(GTK, gtk_init_check, gtk::gboolean, (int *, char ***))                                                 \
    OPT(GTK, gdk_x11_drawable_get_xdisplay, Display *, (void *))                                               \
    OPT(GTK, gtk_entry_set_activates_default, void, (void *, gtk::gboolean))                                   \
    OPT(GTK, gdk_x11_get_default_xdisplay, Display *, ())                                                      \
    OPT(GOBJECT, g_type_query, void, (gtk::GType, gtk::TypeQuery *))

struct GtkApi {
#define REQ_GTK_FIELD(lib, name, ret, params) ret(*name) params;
    REQ_GTK_FUNCTIONS(REQ_GTK_FIELD, REQ_GTK_FIELD)
#undef REQ_GTK_FIELD
};

// The resolved functions (each NULL when missing).
extern GtkApi req_Gtk;

// What the main thread hands to the requester thread. The code is written last by the main thread
// (release) and read first by the requester thread (acquire); the requester thread writes the
// answers and the result before it clears the code (release), and the main thread reads them only
// after it has seen 0 (acquire).
enum GtkRequestCode : uint32_t {
    GTKREQ_IDLE = 0,
    GTKREQ_SYSTEM = 1,
    GTKREQ_FILE = 2,
    GTKREQ_PATH = 3,
    GTKREQ_STRING = 4,
    GTKREQ_LIST = 5,
    GTKREQ_FONT = 6,
    GTKREQ_COLOUR = 7,
};

struct GtkRequestBlock {
    std::atomic<uint32_t> code;
    int32_t result;
    const char *title, *body;
    const char *buttons;
    int32_t buttonMode, icon;
    const char *path, *file, *pattern;
    const FileFilter *filters;
    uint32_t save, multiSelect;
    char *dirOut, *filesOut;
    uint32_t countOut;
    const char *defaultText;
    char **textOut;
    int32_t maxLength;
    uint32_t password;
    int32_t type;
    int32_t initialColour, colourOut;
    const char *choices;
    int32_t active, indexOut;
    const char *fontName;
    int32_t size;
    FontRequestResult *fontOut;
    const RequesterGeometry *geometry;
    Window parentWindow;
    Display *parentDisplay;
};

// The script's encoding to UTF-8 and back: a new string for g_free, NULL when it cannot be made.
char *req_ToUtf8(const char *text);
char *req_FromUtf8(const char *text);

// Hands the filled block to the requester thread and waits for the answer, servicing the displays.
void req_WaitForGtk(GtkRequestBlock *block, uint32_t code);
// The requester thread's body (arg: unused).
void *req_GtkThread(void *arg);

// The dialog's content box and button box.
gtk::Widget *req_GetDialogContentArea(gtk::Widget *dialog);
gtk::Widget *req_GetDialogActionArea(gtk::Widget *dialog);

// The dialogs, on the requester thread: each reads its parameters from the block and stores its
// answers and result there (the block's code is left for the caller).
void req_GtkRunRequest(GtkRequestBlock *block, uint32_t code);

// The button mode of a system request's button text: 0 "OK|Cancel", 1 "Yes|No", 2
// "Yes|No|Cancel", 3 none or "OK", 4 custom.
int32_t req_GtkButtonMode(const char *buttons);
// The script's font weight for a Pango weight.
int32_t req_GtkFontWeight(int32_t pangoWeight);
// Keeps the characters a numerical entry takes (digits, "-" and "."): the count written to out.
int32_t req_GtkNumericFilter(const char *text, int32_t length, char *out);

// 1 when the dialog of that request code can be shown (all it calls was found).
uint32_t req_GtkCanRun(uint32_t code);

// Ends the requester thread (sets the quit flag and joins it); nothing when none runs.
void req_StopGtkThread();
// Tests of the hand-off: the shared block, and the thread started without initialising the
// toolkit (the functions it calls are the test's own).
GtkRequestBlock *req_GtkRequestBlock();
int32_t req_StartBareGtkThread();

// Tests point the loader at other library files (NULL: the system's names), and read the flags.
void req_SetGtkLibraryNames(const char *const names[GTKLIB_COUNT]);
uint32_t req_GtkInitialised();
uint32_t req_GtkThreadRunning();
