// The page's native dialogs: open (files or folders) and save through GtkFileChooserNative.
// Message, question and confirmation boxes are not granted to the page.
#include <utility>

#include "lib/window/window_internal.hpp"

namespace hfm::window::detail {
namespace {

// A command without this prefix is not a dialog command and is left to the caller.
constexpr std::string_view kDialogPrefix = "plugin:dialog|";

// What a dialog needs to keep until the user responds. show_dialog() allocates one for each dialog
// and on_response() deletes it.
struct DialogRun {
  shell::Reply reply;
  bool multiple = false;
};

// GTK 3 matches patterns case-sensitively: "exe" becomes "*.[eE][xX][eE]".
std::string extension_pattern(std::string_view extension) {
  // A lone "*" must return before the loop, which would escape it and give a pattern for names
  // that end in a literal ".*".
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = g_ascii_tolower(c);
    const char upper = g_ascii_toupper(c);
    // Characters without two cases, such as digits, are copied as they are, with pattern
    // characters escaped: "7z" becomes "*.7[zZ]".
    if (lower == upper) {
      if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') pattern += '\\';
      pattern += c;
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

// File names come in GLib's filename encoding, while the JSON reply needs UTF-8. Gives nullopt for
// a name that cannot be converted.
std::optional<std::string> to_utf8(const char* filename) {
  gchar* utf8 = g_filename_to_utf8(filename, -1, nullptr, nullptr, nullptr);
  if (utf8 == nullptr) return std::nullopt;
  std::string out(utf8);
  g_free(utf8);
  return out;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer user_data) {
  auto* run = static_cast<DialogRun*>(user_data);
  // The state is moved out and freed first, so that neither the cancel path nor the accept path
  // has to release it.
  shell::Reply reply = std::move(run->reply);
  const bool multiple = run->multiple;
  delete run;
  // Cancelling or closing the dialog is a normal outcome: the promise resolves with null instead
  // of rejecting.
  if (response != GTK_RESPONSE_ACCEPT) {
    g_object_unref(dialog);
    reply(true, "null");
    return;
  }
  std::vector<std::string> paths;
  bool readable = true;
  GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
  // One unconvertible name is enough to reject the whole selection below, so the page does not get
  // a silently shortened list.
  for (GSList* it = files; it != nullptr; it = it->next) {
    if (auto path = to_utf8(static_cast<const char*>(it->data)))
      paths.push_back(std::move(*path));
    else
      readable = false;
  }
  // The caller owns both the list and its strings, so both are freed here.
  g_slist_free_full(files, g_free);
  g_object_unref(dialog);
  if (!readable)
    reply(false, "The chosen path cannot be used: its name is not valid UTF-8");
  else if (paths.empty())
    reply(true, "null");
  else if (multiple)
    reply(true, json_string_array(paths));
  else
    reply(true, json_string(paths.front()));
}

// Preselects a place from the page's path. A folder is opened. For the open dialogs another path
// counts only if it exists. For saving, the file need not exist: "/home/u/mods/new.zip" opens
// /home/u/mods, if that folder exists, and suggests "new.zip".
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool save) {
  if (path.empty()) return;
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  if (!save) {
    if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) gtk_file_chooser_set_filename(chooser, path.c_str());
    return;
  }
  gchar* folder = g_path_get_dirname(path.c_str());
  gchar* name = g_path_get_basename(path.c_str());
  // A bare "new.zip" has the folder ".", which exists but depends on the working directory, so
  // only the name is used.
  if (g_path_is_absolute(path.c_str()) && g_file_test(folder, G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, folder);
  }
  gtk_file_chooser_set_current_name(chooser, name);
  g_free(folder);
  g_free(name);
}

// Returns as soon as the dialog is shown; the answer comes later from on_response().
void show_dialog(bool save, const DialogOptions& options, GtkWindow* parent, shell::Reply reply) {
  const GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = options.title;
  if (title.empty()) title = save ? "Save File" : options.directory ? "Select Folder" : "Open File";
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Saving yields one path, so `multiple` is dropped there and the reply stays a single string.
  const bool multiple = !save && options.multiple;
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (action != GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) {
    for (const auto& f : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions)
        gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
  }
  apply_default_path(chooser, options.default_path, save);
  auto* run = new DialogRun{std::move(reply), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), run);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

// False means the command is not for dialogs, and `reply` is untouched. True means it has been
// answered or will be once the dialog closes, so the caller must not pass it on.
bool handle_dialog_command(std::string_view command, std::string_view args_json, GtkWindow* parent,
                           const shell::Reply& reply) {
  if (command.substr(0, kDialogPrefix.size()) != kDialogPrefix) return false;
  const std::string_view verb = command.substr(kDialogPrefix.size());
  if (verb != "open" && verb != "save") {
    reply(false, "Command " + std::string(command) +
                     " not allowed: the page may use only the open and save dialogs");
    return true;
  }
  std::string error;
  std::optional<DialogOptions> options = parse_dialog_options(args_json, error);
  if (!options) {
    reply(false, "invalid args `options` for command `" + std::string(verb) + "`: " + error);
    return true;
  }
  show_dialog(verb == "save", *options, parent, reply);
  return true;
}

}  // namespace hfm::window::detail
