/*
 * Builds fixture objects and kubeconfig connections, then drives commands by name through a table
 * registered afresh for each call. The AppState belongs to the caller, so several calls can share
 * it. A failed command comes back as the error side of the result, which ok turns into a test
 * failure.
 */
#pragma once
// Calls one command body as the dispatcher would, against a fixture server's kubeconfig.
#include <cstdlib>
#include <string>

#include "app_state.hpp"
#include "brookvault/k8s_network_commands.hpp"
#include "brookvault/k8s_workloads_commands.hpp"
#include "command_table.hpp"
#include "kube_fixture.hpp"

namespace nebrix::test_kube {

inline CommandResult run(AppState& state, const std::string& name, const Json& args) {
  CommandTable table;
  k8s_workloads_commands::register_commands(table);
  k8s_network_commands::register_commands(table);
  const Command* c = table.find(name);
  if (c == nullptr) {
    return std::unexpected("no command " + name);
  }
  Headers headers;
  Call call{name, args, nullptr, headers, state, nullptr};
  return c->handler(call);
}

inline Json ok(const CommandResult& r) {
  if (!r) {
    // The failure is recorded but doesn't end the test: the caller goes on with a null Json.
    ADD_FAILURE() << r.error();
    return nullptr;
  }
  return std::get<Json>(*r);
}

// A kubeconfig connection to the fixture as user "admin" (token "tok").
inline Json connection(const testing::KubeFixture& fx, const std::string& file = "kubeconfig") {
  ::setenv("SHELL", "/bin/true", 1);
  auto kc = fx.write_kubeconfig("- name: admin\n  user:\n    token: tok\n", {{"fx", "admin"}}, "fx",
                                file);
  return Json{{"kind", "kubeconfig"}, {"path", kc.string()}};
}

inline Json obj(const char* kind, const char* ns, const char* name, Json extra = Json::object()) {
  Json o = {{"kind", kind}, {"metadata", {{"name", name}, {"namespace", ns}}}};
  // The patch merges nested objects, so labels in extra join name and namespace instead of
  // replacing them.
  o.merge_patch(extra);
  return o;
}

}  // namespace nebrix::test_kube
