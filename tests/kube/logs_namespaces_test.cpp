// The namespace list and label-selector text of the log module, against the fixture server.
#include <cstdlib>

#include <gtest/gtest.h>

#include "app_state.hpp"
#include "brookvault/k8s_logs_commands.hpp"
#include "brookvault/k8s_logs_service.hpp"
#include "command_table.hpp"
#include "kube_fixture.hpp"

namespace nebrix {
namespace {

using nebrix::testing::KubeFixture;

// Goes through the registered command rather than the service, so argument decoding and the
// wording of errors are tested as a caller would see them.
CommandResult run(AppState& state, const std::string& name, const Json& args) {
  CommandTable table;
  k8s_logs_commands::register_commands(table);
  const Command* c = table.find(name);
  EXPECT_NE(c, nullptr) << name;
  Headers headers;
  Call call{name, args, nullptr, headers, state, nullptr};
  return c->handler(call);
}

Json ns(const std::string& name) {
  return Json{{"kind", "Namespace"}, {"metadata", {{"name", name}}}};
}

TEST(LogsNamespaces, ListedInByteOrderAndRefusalsWordedThroughTheCommand) {
  ::setenv("SHELL", "/bin/true", 1);
  // Token "tok" acts as admin and "lim" as a user who may not read namespaces. The objects are
  // deliberately out of order, so a sorted answer cannot come from the server's order.
  KubeFixture fx(Json{{"tokens", {{"tok", "admin"}, {"lim", "limited"}}},
                      {"forbidden", {{"limited", {"namespaces"}}}},
                      {"objects", {ns("kube-system"), ns("default"), ns("app-b"), ns("App-a")}}});
  auto kc = fx.write_kubeconfig(
      "- name: admin\n  user:\n    token: tok\n- name: limited\n  user:\n    token: lim\n",
      {{"fx", "admin"}, {"lim", "limited"}}, "fx");
  AppState state;
  // No context is named, so the kubeconfig's current one, "fx", applies and the admin user
  // answers.
  auto r = run(state, "k8s_logs_list_namespaces",
               Json{{"connection", {{"kind", "kubeconfig"}, {"path", kc.string()}}}});
  ASSERT_TRUE(r) << r.error();
  // Uppercase letters have lower byte values than lowercase ones, so "App-a" comes before "app-b";
  // the order does not depend on the locale.
  EXPECT_EQ(std::get<Json>(*r), (Json{"App-a", "app-b", "default", "kube-system"}));

  auto refused = run(
      state, "k8s_logs_list_namespaces",
      Json{{"connection", {{"kind", "kubeconfig"}, {"context", "lim"}, {"path", kc.string()}}}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("403 Forbidden")) << refused.error();

  // Without a connection the call must fail while its arguments are decoded, with a message that
  // names both the argument and the command.
  auto bad = run(state, "k8s_logs_list_namespaces", Json::object());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "invalid args `connection` for command `k8s_logs_list_namespaces`: command "
            "k8s_logs_list_namespaces missing required key connection");
}

TEST(LogsNamespaces, SelectorText) {
  struct Case {
    const char* selector;
    const char* want;  // text, or the error
    bool ok;
  };
  // Labels come out sorted by key, so tier, app in the input becomes app, tier. Expressions follow
  // in their given order. Exists ignores its values, and In without values still gives "tier in
  // ()". Operators are case-sensitive, so "in" is refused, and one unsupported operator fails the
  // whole selector even beside valid labels. A selector with no terms is an error rather than an
  // empty text, which as a label filter would match every pod.
  for (const auto& c : std::vector<Case>{
           {R"({"matchLabels":{"tier":"fe","app":"web"}})", "app=web,tier=fe", true},
           {R"({"matchLabels":{"app":"web"},"matchExpressions":[
                {"key":"tier","operator":"In","values":["a","b"]},
                {"key":"env","operator":"NotIn","values":["dev"]},
                {"key":"canary","operator":"Exists","values":["ignored"]},
                {"key":"legacy","operator":"DoesNotExist"}]})",
            "app=web,tier in (a,b),env notin (dev),canary,!legacy", true},
           {R"({"matchExpressions":[{"key":"tier","operator":"In"}]})", "tier in ()", true},
           {R"({"matchLabels":{"a":"b"},"matchExpressions":[{"key":"size","operator":"Gt"}]})",
            "Unsupported label selector operator 'Gt' on key 'size'", false},
           {R"({"matchExpressions":[{"key":"tier","operator":"in","values":["a"]}]})",
            "Unsupported label selector operator 'in' on key 'tier'", false},
           {R"({"matchLabels":{},"matchExpressions":[]})", "Workload has an empty pod selector",
            false},
           {"{}", "Workload has an empty pod selector", false},
       }) {
    SCOPED_TRACE(c.selector);
    auto r = k8s_logs_service::label_selector_to_string(Json::parse(c.selector));
    // This has to stop the case on a mismatch, because the next line reads either the value or the
    // error according to `c.ok`.
    ASSERT_EQ(r.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *r : r.error(), c.want);
  }
}

}  // namespace
}  // namespace nebrix
