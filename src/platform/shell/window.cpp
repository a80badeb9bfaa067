// The native window: GTK 3 + WebKitGTK 4.1 showing the embedded page from the `nebrix` scheme,
// with commands and plug-in calls over the `nebrix-ipc` scheme. Everything here runs on the
// GTK main thread; other threads come back through post_to_main.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include "app_config.hpp"
#include "app_state.hpp"
#include "dispatcher.hpp"
#include "logging.hpp"
#include "platform/runtime/pool.hpp"
#include "platform/runtime/thread_guard.hpp"
#include "platform/shell/assets.hpp"
#include "platform/shell/detail/answer.hpp"
#include "platform/shell/detail/http_text.hpp"
#include "platform/shell/detail/ipc_routes.hpp"
#include "platform/shell/detail/route.hpp"
#include "platform/shell/host.hpp"
#include "platform/shell/links.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/plugins.hpp"

namespace nebrix::shell {

namespace {

constexpr const char* asset_scheme = "nebrix";
constexpr const char* ipc_scheme = "nebrix-ipc";

using detail::json_error;
using Answer = detail::Answer;

// Answers a scheme request. Takes over one reference to `request`.
void finish(WebKitURISchemeRequest* request, Answer answer) {
  // The stream reads the body where it is: a window of 20,000 log lines is megabytes.
  auto* body = new std::string(std::move(answer.body));
  const auto size = body->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  const std::string reason(http_text::reason_phrase(answer.status));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                        reason.c_str());
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The header map replaces the response's own, so the type the page reads comes from here.
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST, GET, OPTIONS");
  soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
  soup_message_headers_append(headers, "Cache-Control", answer.cache_control.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  g_object_unref(request);
}

// Channel messages of the window's page, evaluated as script on the main thread in the order
// they were delivered. Messages that arrive before the main thread gets to them go in one script
// (a few hundred at most each), so a burst costs the page a few evaluations, not one per message;
// every chunk is handed over before anything posted after its messages (the call's answer).
class WindowSink : public runtime::ChannelSink, public std::enable_shared_from_this<WindowSink> {
 public:
  explicit WindowSink(WebKitWebView* view) : view_(view) { g_object_ref(view_); }
  ~WindowSink() override { g_object_unref(view_); }
  WindowSink(const WindowSink&) = delete;
  WindowSink& operator=(const WindowSink&) = delete;

  void deliver(std::uint64_t channel_id, std::string message_json) override {
    // The message is serialized JSON, which is a valid script expression as it stands. One
    // failing handler must not drop the messages after it.
    std::string call = "try{f(" + std::to_string(channel_id) + "," + message_json +
                       ")}catch(e){console.error(e)}\n";
    bool schedule = false;
    {
      std::lock_guard lock(mu_);
      if (chunks_.empty() || in_last_ >= max_messages || chunks_.back().size() >= max_bytes) {
        chunks_.emplace_back();
        in_last_ = 0;
      }
      chunks_.back() += call;
      ++in_last_;
      schedule = !scheduled_;
      scheduled_ = true;
    }
    if (schedule) {
      post_to_main([self = shared_from_this()] { self->flush(); });
    }
  }

 private:
  static constexpr std::size_t max_messages = 500;
  static constexpr std::size_t max_bytes = std::size_t{256} * 1024;

  void flush() {
    std::vector<std::string> chunks;
    {
      std::lock_guard lock(mu_);
      chunks.swap(chunks_);
      scheduled_ = false;
    }
    const std::string head = "(f=>{if(!f)return;\n";
    const std::string tail = "})(window." + std::string(ipc_routes::window_channel_function) + ");";
    for (const auto& body : chunks) {
      std::string script = head;
      script += body;
      script += tail;
      webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }

  WebKitWebView* view_;
  std::mutex mu_;  // guards chunks_, in_last_, scheduled_
  std::vector<std::string> chunks_;
  std::size_t in_last_ = 0;
  bool scheduled_ = false;
};

// The dialog plug-in's native dialogs. run() is called on a worker and waits while the dialog
// runs on the main thread.
class GtkDialogs : public plugins::DialogHost {
 public:
  explicit GtkDialogs(GtkWindow* parent) : parent_(parent) {}

  CommandResult run(std::string_view call, const Json& args) override {
    std::promise<CommandResult> answer;
    auto done = answer.get_future();
    const std::string name(call);
    post_to_main([this, &answer, &name, &args] { answer.set_value(show(name, args)); });
    return done.get();
  }

 private:
  static std::string text(const Json& o, const char* key, const char* fallback = "") {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : fallback;
  }

  CommandResult show(const std::string& call, const Json& args) {
    if (call == "open" || call == "save") {
      return choose_file(call == "save", args.contains("options") && args["options"].is_object()
                                             ? args["options"]
                                             : args);
    }
    const std::string kind = text(args, "kind", "info");
    const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                                : kind == "warning" ? GTK_MESSAGE_WARNING
                                : call == "message" ? GTK_MESSAGE_INFO
                                                    : GTK_MESSAGE_QUESTION;
    GtkWidget* d = gtk_message_dialog_new(parent_, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                          text(args, "message").c_str());
    gtk_window_set_title(
        GTK_WINDOW(d), text(args, "title", std::string(app_config::window_title).c_str()).c_str());
    if (call == "ask") {
      gtk_dialog_add_button(GTK_DIALOG(d), text(args, "noLabel", "No").c_str(), GTK_RESPONSE_NO);
      gtk_dialog_add_button(GTK_DIALOG(d), text(args, "yesLabel", "Yes").c_str(), GTK_RESPONSE_YES);
    } else if (call == "confirm") {
      gtk_dialog_add_button(GTK_DIALOG(d), text(args, "cancelLabel", "Cancel").c_str(),
                            GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(d), text(args, "okLabel", "OK").c_str(), GTK_RESPONSE_OK);
    } else {
      gtk_dialog_add_button(GTK_DIALOG(d), text(args, "okLabel", "OK").c_str(), GTK_RESPONSE_OK);
    }
    const int response = gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    if (call == "message") {
      return Reply{Json(nullptr)};
    }
    return Reply{Json(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK)};
  }

  CommandResult choose_file(bool save, const Json& o) {
    const bool folder = !save && o.value("directory", false);
    const bool multiple = !save && o.value("multiple", false);
    GtkWidget* d = gtk_file_chooser_dialog_new(
        text(o, "title", save ? "Save file" : "Open file").c_str(), parent_,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE
             : (folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN),
        "_Cancel", GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    const std::string initial = text(o, "defaultPath");
    if (!initial.empty()) {
      std::filesystem::path p(initial);
      if (save) {
        if (p.has_parent_path()) {
          gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        }
        gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      } else {
        gtk_file_chooser_set_filename(chooser, initial.c_str());
      }
    }
    if (auto f = o.find("filters"); f != o.end() && f->is_array()) {
      for (const auto& filter : *f) {
        GtkFileFilter* ff = gtk_file_filter_new();
        gtk_file_filter_set_name(ff, text(filter, "name", "Files").c_str());
        if (auto ext = filter.find("extensions"); ext != filter.end() && ext->is_array()) {
          for (const auto& e : *ext) {
            if (e.is_string()) {
              gtk_file_filter_add_pattern(ff, ("*." + e.get<std::string>()).c_str());
            }
          }
        }
        gtk_file_chooser_add_filter(chooser, ff);
      }
    }
    Json out = nullptr;
    if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
      if (multiple) {
        out = Json::array();
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        for (GSList* n = names; n; n = n->next) {
          out.push_back(static_cast<char*>(n->data));
        }
        g_slist_free_full(names, g_free);
      } else if (char* name = gtk_file_chooser_get_filename(chooser)) {
        out = name;
        g_free(name);
      }
    }
    gtk_widget_destroy(d);
    return Reply{std::move(out)};
  }

  GtkWindow* parent_;
};

struct Window {
  const Dispatcher* dispatcher = nullptr;
  AppState* state = nullptr;
  plugins::Registry registry;
  runtime::Pool plugin_pool{4};  // plug-in calls may block (dialogs, downloads)
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<WindowSink> sink;  // shared with every Channel handed to a body
  std::optional<WindowCheck> check;
  bool automation = false;
  bool checked = false;
  int status = 0;
  // Calls the page makes before the setup hook finished wait here, in arrival order.
  bool ready = false;
  std::vector<WebKitURISchemeRequest*> held;
};

// The request body, or nothing when it is longer than route::max_body_bytes. `declared` is
// its Content-Length when the page's engine gave one, to read it without regrowing.
std::optional<std::string> read_body(WebKitURISchemeRequest* request, std::size_t declared) {
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  std::string out;
  if (!in) {
    return out;
  }
  out.reserve(std::min(declared, route::max_body_bytes));
  char chunk[64 * 1024];
  bool fits = true;
  for (;;) {
    gssize n = g_input_stream_read(in, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) {
      break;
    }
    if (out.size() + static_cast<std::size_t>(n) > route::max_body_bytes) {
      fits = false;
      break;
    }
    out.append(chunk, static_cast<std::size_t>(n));
  }
  g_object_unref(in);
  if (!fits) {
    return std::nullopt;
  }
  return out;
}

Headers read_headers(WebKitURISchemeRequest* request) {
  Headers out;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  if (!h) {
    return out;
  }
  soup_message_headers_foreach(
      h,
      [](const char* name, const char* value, gpointer data) {
        (*static_cast<Headers*>(data))[http_text::to_lower(name)] = value;
      },
      &out);
  return out;
}

// Answers from any thread: the request is finished on the main thread.
void finish_later(WebKitURISchemeRequest* request, Answer answer) {
  post_to_main(
      [request, answer = std::move(answer)]() mutable { finish(request, std::move(answer)); });
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* w = static_cast<Window*>(data);
  g_object_ref(request);
  if (!w->ready) {
    w->held.push_back(request);  // keeps the reference until the setup hook is done
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && g_ascii_strcasecmp(method, "OPTIONS") == 0) {
    finish(request, {204, "text/plain", ""});
    return;
  }
  if (!method || g_ascii_strcasecmp(method, "POST") != 0) {
    finish(request, json_error(405, "method not allowed"));
    return;
  }
  Headers headers = read_headers(request);
  if (auto origin = headers.find("origin");
      origin != headers.end() && origin->second != links::page_origin) {
    finish(request, json_error(403, "only the application's own page may call it"));
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto to = route::parse(path ? path : "");
  if (!to) {
    finish(request, json_error(400, to.error()));
    return;
  }
  if (to->kind != route::Kind::command && to->kind != route::Kind::plugin) {
    finish(request,
           json_error(404, std::string("no command or plug-in call at ") + (path ? path : "")));
    return;
  }
  std::size_t declared = 0;
  if (auto length = headers.find("content-length"); length != headers.end()) {
    declared = http_text::parse_length(length->second).value_or(0);
  }
  if (declared > route::max_body_bytes) {
    finish(request, json_error(413, route::body_too_large));
    return;
  }
  auto read = read_body(request, declared);
  if (!read) {
    finish(request, json_error(413, route::body_too_large));
    return;
  }
  std::string body = std::move(*read);
  const auto type = headers.find("content-type");
  const bool raw = type != headers.end() && route::is_raw_body(type->second);

  if (to->kind == route::Kind::plugin) {
    auto args = route::parse_args(body);
    if (!args) {
      finish(request, json_error(400, args.error()));
      return;
    }
    w->plugin_pool.post([w, request, to = std::move(*to), args = std::move(*args)] {
      finish_later(request, detail::answer_of(w->registry.invoke(to.name, to.call, args, w->sink)));
    });
    return;
  }

  IpcRequest ipc;
  ipc.name = std::move(to->name);
  if (raw) {
    ipc.body = std::move(body);
  } else {
    auto args = route::parse_args(body, &ipc.repeated);
    if (!args) {
      finish(request, json_error(400, args.error()));
      return;
    }
    ipc.args = std::move(*args);
    // The text is not needed once parsed; a sync body runs before this returns.
    body.clear();
    body.shrink_to_fit();
  }
  ipc.headers = std::move(headers);
  ipc.sink = w->sink;
  const std::string name = ipc.name;
  bool handled = w->dispatcher->dispatch(std::move(ipc), [request](CommandResult result) {
    finish_later(request, detail::answer_of(std::move(result)));
  });
  if (!handled) {
    finish(request, json_error(400, not_found(name)));
  }
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer) {
  g_object_ref(request);
  auto asset = assets::lookup(webkit_uri_scheme_request_get_path(request));
  if (!asset) {
    finish(request, {500, "text/plain; charset=utf-8", asset.error()});
    return;
  }
  finish(request, {200, asset->content_type, std::move(asset->body),
                   assets::cache_control_for(asset->path)});
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                          (webkit_navigation_action_is_user_gesture(action) &&
                           (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0);
  if (!new_window) {
    // A file dropped outside the page's own drop zones would replace the page with the file.
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && target &&
        g_str_has_prefix(target, "file:")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && links::opens_externally(uri)) {
    std::string error;
    if (!links::open_with_system(uri, &error)) {
      logging::logger("nebrix::shell::window")->warn("{}", error);
    }
  }
  // The application has one window: nothing opens inside it.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* w = static_cast<Window*>(data);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  // A driven window keeps WebKit's own native dialog: the automation session answers only that
  // one (Accept/Dismiss Alert never reach a dialog of ours).
  if (w->automation ||
      (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)) {
    return FALSE;
  }
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* native = gtk_message_dialog_new(
      GTK_WINDOW(w->window),
      GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),  // NOLINT: GTK flag set
      confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
      confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
      webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(native), std::string(app_config::window_title).c_str());
  // The page's promise for confirm() settles when the user answers.
  g_signal_connect_data(
      native, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer script_dialog) {
        auto* sd = static_cast<WebKitScriptDialog*>(script_dialog);
        if (webkit_script_dialog_get_dialog_type(sd) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
          webkit_script_dialog_confirm_set_confirmed(sd, response == GTK_RESPONSE_OK);
        }
        webkit_script_dialog_close(sd);
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      webkit_script_dialog_ref(dialog),
      [](gpointer sd, GClosure*) {
        webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(sd));
      },
      GConnectFlags(0));
  gtk_widget_show(native);
  return TRUE;
}

// The application has one view: every session is handed the main one.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Window*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(app_config::product_name).c_str());
  guint64 parts[3] = {0, 0, 0};
  std::string_view rest = app_config::version;
  for (auto& part : parts) {
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), part);
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    if (ec != std::errc() || !rest.starts_with('.')) {
      break;
    }
    rest.remove_prefix(1);
  }
  webkit_application_info_set_version(info, parts[0], parts[1], parts[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

void fail_check(Window* w, const std::string& why) {
  std::fprintf(stderr, "window check failed: %s\n", why.c_str());
  w->status = 1;
  gtk_main_quit();
}

void take_screenshot(Window* w) {
  webkit_web_view_get_snapshot(
      w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* win = static_cast<Window*>(data);
        GError* error = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) {
          fail_check(win, std::string("snapshot: ") + (error ? error->message : "unknown"));
          g_clear_error(&error);
          return;
        }
        const std::string path = win->check ? win->check->screenshot_path : std::string();
        const auto rc = cairo_surface_write_to_png(surface, path.c_str());
        cairo_surface_destroy(surface);
        if (rc != CAIRO_STATUS_SUCCESS) {
          fail_check(win, "cannot write " + path);
          return;
        }
        std::printf("screenshot: %s\n", path.c_str());
        std::fflush(stdout);
        gtk_main_quit();
      },
      w);
}

void run_probe(Window* w) {
  if (!w->check) {
    return;
  }
  const WindowCheck& check = *w->check;
  if (check.probe_command.empty()) {
    take_screenshot(w);
    return;
  }
  // Channel messages the call sends are collected beside the page's own handler.
  static constexpr const char* body =
      "const got = []; const prev = window[fn];"
      "window[fn] = (id, m) => { got.push([id, m]); if (prev) prev(id, m); };"
      "try {"
      "  const r = await fetch(url, {method: 'POST', headers: {'Content-Type': "
      "'application/json'}, body: args});"
      "  const text = await r.text();"
      "  return r.status + ' ' + text + ' channel=' + JSON.stringify(got) +"
      "    ' subtle=' + (typeof crypto.subtle);"
      "} finally { window[fn] = prev; }";
  const std::string url =
      std::string(ipc_scheme) + "://localhost" + route::path_of_call(check.probe_command);
  const std::string fn(ipc_routes::window_channel_function);
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "url", "s", url.c_str());
  g_variant_dict_insert(&dict, "fn", "s", fn.c_str());
  g_variant_dict_insert(&dict, "args", "s", check.probe_args.c_str());
  webkit_web_view_call_async_javascript_function(
      w->view, body, -1, g_variant_dict_end(&dict), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* win = static_cast<Window*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          fail_check(win, std::string("probe: ") + (error ? error->message : "unknown"));
          g_clear_error(&error);
          return;
        }
        char* text = jsc_value_to_string(value);
        std::printf("probe: %s\n", text);
        std::fflush(stdout);
        g_free(text);
        g_object_unref(value);
        take_screenshot(win);
      },
      w);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (event != WEBKIT_LOAD_FINISHED || !w->check || w->checked) {
    return;
  }
  w->checked = true;
  // Give the page's first render a moment before calling and capturing.
  g_timeout_add(
      1500,
      [](gpointer d) -> gboolean {
        run_probe(static_cast<Window*>(d));
        return G_SOURCE_REMOVE;
      },
      w);
}

// On the main thread once the setup hook returned: an error stops the program as it would
// have before the window; otherwise the plug-ins are registered and the held calls go through.
void on_setup_done(Window* w, const std::expected<void, std::string>& ok) {
  if (!ok) {
    std::fprintf(stderr, "%s\n", ok.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  auto env = plugins::make_environment(plugins::Transport::window, *w->state);
  env.dialogs = std::make_shared<GtkDialogs>(GTK_WINDOW(w->window));
  plugins::register_all(w->registry, env);
  w->ready = true;
  std::vector<WebKitURISchemeRequest*> held;
  held.swap(w->held);
  for (auto* request : held) {
    on_ipc_request(request, w);
    g_object_unref(request);
  }
}

}  // namespace

bool window_available() {
  const char* x = std::getenv("DISPLAY");           // NOLINT(concurrency-mt-unsafe)
  const char* wl = std::getenv("WAYLAND_DISPLAY");  // NOLINT(concurrency-mt-unsafe)
  if ((!x || !*x) && (!wl || !*wl)) {
    return false;
  }
  return gtk_init_check(nullptr, nullptr);
}

int run_window(const Dispatcher& dispatcher, AppState& state, const SetupHook& setup,
               const WindowOptions& options) {
  const auto& check = options.check;
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("Failed to run the application: no display for the window\n", stderr);
    return 101;
  }
  auto w = std::make_unique<Window>();
  w->dispatcher = &dispatcher;
  w->state = &state;
  w->check = check;
  w->automation = options.automation;

  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {asset_scheme, ipc_scheme}) {
    // Secure so the page gets Web Crypto; CORS-enabled so the page may fetch the IPC scheme.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(context, asset_scheme, on_asset_request, w.get(), nullptr);
  webkit_web_context_register_uri_scheme(context, ipc_scheme, on_ipc_request, w.get(), nullptr);
  // WebKit stays closed to automation unless the process was started for it.
  webkit_web_context_set_automation_allowed(context, options.automation ? TRUE : FALSE);
  if (options.automation) {
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), w.get());
  }

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w->window);
  gtk_window_set_title(window, std::string(app_config::window_title).c_str());
  gtk_window_set_role(window, std::string(app_config::window_label).c_str());
  gtk_widget_set_name(w->window, std::string(app_config::window_label).c_str());
  gtk_window_set_default_size(window, app_config::window_width, app_config::window_height);
  gtk_widget_set_size_request(w->window, app_config::window_min_width, -1);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_maximize(window);

  // The session's create-web-view gets the main view, which must be marked as driven before
  // it exists.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "is-controlled-by-automation",
                                         options.automation ? TRUE : FALSE, nullptr));
  w->sink = std::make_shared<WindowSink>(w->view);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(w->view, "script-dialog", G_CALLBACK(on_script_dialog), w.get());
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
  g_signal_connect(w->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // window.close() from the page, or WebDriver's Close Window, ends the application.
  g_signal_connect_swapped(w->view, "close", G_CALLBACK(gtk_widget_destroy), w->window);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

  if (w->check) {
    g_timeout_add_seconds(
        90,
        [](gpointer d) -> gboolean {
          fail_check(static_cast<Window*>(d), "the page did not finish within 90 s");
          return G_SOURCE_REMOVE;
        },
        w.get());
  }
  // The page loads first; the data folder, the database and the plug-ins are made ready beside
  // it, and the page's calls wait for them.
  webkit_web_view_load_uri(w->view, (std::string(asset_scheme) + "://localhost/").c_str());
  gtk_widget_show_all(w->window);
  auto started = runtime::start_thread(
      "app-setup", runtime::failed_sentence,
      [w = w.get(), setup] {
        // Made first: a set-up that runs out of memory still says so.
        std::expected<void, std::string> ok =
            std::unexpected(std::string(runtime::no_memory_sentence));
        try {
          ok = setup();
        } catch (...) {  // NOLINT(bugprone-empty-catch): answered with the sentence made above
        }
        post_to_main([w, ok = std::move(ok)] { on_setup_done(w, ok); });
      },
      [](const char*) noexcept {});
  if (started) {
    started->detach();
  } else {
    on_setup_done(w.get(), std::unexpected(std::string(started.error())));
  }
  gtk_main();
  const int status = w->status;
  // The window and its state end with the process; nothing is torn down here.
  Window* kept = w.release();
  static_cast<void>(kept);
  return status;
}

}  // namespace nebrix::shell
