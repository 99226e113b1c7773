// The page's half of the bridge. Injected into the top frame of the app's own
// origin before any of the page's scripts, it defines window.vantilo (see
// docs/page-bridge.md) and the two hidden entry points through which the
// shell hands back replies and events.

#include <string>

#include "shell/bridge.h"

namespace vantilo::shell {

namespace {

constexpr const char* kCore = R"JS((() => {
  "use strict";
  if (window.vantilo) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantilo;
  if (!channel) return;

  // Call ids carry a per-page prefix, so a reply that arrives after a reload
  // can never resolve a call of the new page.
  const session = Math.random().toString(36).slice(2) + Date.now().toString(36);
  let counter = 0;
  const pending = new Map();
  const listeners = new Map();

  function send(name, args, binary) {
    return new Promise((resolve, reject) => {
      const id = session + "-" + (++counter);
      pending.set(id, { resolve, reject });
      try {
        channel.postMessage(JSON.stringify({ id, name: String(name), args: args === undefined ? {} : args, binary }));
      } catch (error) {
        pending.delete(id);
        reject(String(error));
      }
    });
  }

  function invoke(name, args) {
    return send(name, args, false);
  }

  async function invokeBinary(name, args) {
    const reply = await send(name, args, true);
    const response = await fetch(reply.url, { cache: "no-store" });
    if (!response.ok) throw "the reply of " + name + " is no longer available";
    return response.arrayBuffer();
  }

  function listen(event, handler) {
    if (typeof handler !== "function") throw new TypeError("listen needs a function");
    const name = String(event);
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    // A wrapper per registration: the same function listened twice is called
    // twice and each unlisten removes one of them.
    const entry = (payload) => handler(payload);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  function reply(id, ok, value) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    (ok ? call.resolve : call.reject)(value);
  }

  function deliver(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of [...set]) {
      try {
        entry(payload);
      } catch (error) {
        // One failing listener must not keep the event from the others.
        setTimeout(() => {
          throw error;
        });
      }
    }
  }

  const fixed = (value) => ({ value, writable: false, enumerable: false, configurable: false });
  Object.defineProperty(window, "__vantilo_reply", fixed(reply));
  Object.defineProperty(window, "__vantilo_event", fixed(deliver));
  Object.defineProperty(window, "vantilo", {
    value: Object.freeze({ invoke, invokeBinary, listen }),
    writable: false,
    enumerable: true,
    configurable: false,
  });
)JS";

// Native message boxes for alert(); confirm() answers through a promise.
constexpr const char* kDialogs = R"JS(
  window.alert = (message) => {
    invoke("dialog.message", { message: message === undefined ? "" : String(message) }).catch(() => {});
  };
  window.confirm = (message) => invoke("dialog.confirm", { message: message === undefined ? "" : String(message) });
)JS";

// A click that would open a web, e-mail or telephone address in a new page
// goes to the system's handler instead. Registered on the window in the
// bubbling phase, so the page's own handlers see the click first.
constexpr const char* kOpener = R"JS(
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
    const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!link) return;
    const target = link.getAttribute("target");
    if (target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.getAttribute("href"), document.baseURI);
    } catch {
      return;
    }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    event.preventDefault();
    invoke("opener.open_url", { url: url.href }).catch(() => {});
  });
)JS";

constexpr const char* kEnd = "})();\n";

}  // namespace

std::string bridge_user_script(bool dialogs, bool opener) {
    std::string script = kCore;
    if (dialogs)
        script += kDialogs;
    if (opener)
        script += kOpener;
    return script + kEnd;
}

}  // namespace vantilo::shell
