/*
 * Fills two JavaScript templates with this run's token and the protocol's constants and gives back
 * the finished script text. In the page, the bridge script funnels each command through one `call`
 * function that puts the token on a POST and turns the answer header into a returned value or a
 * thrown one. Events go the other way: the program calls `__orvikDeliver` with listener numbers,
 * and the script looks the handlers up in its own map. The constants come from the protocol
 * header, so paths and event names are changed there, but the `x-orvik-` header names are written
 * out in the templates and must be changed in both places.
 */
#include "shell/bridge_script.h"

#include <fmt/format.h>

#include "shell/bridge_protocol.h"

namespace orvik::shell {

namespace {

// Placeholders: @TOKEN@ (a JavaScript string literal), @ORIGIN@, @IPC@,
// @SCHEME@, @HOST@, @CLOSE_EVENT@, @CLOSE_KEY@ (plain text).
constexpr std::string_view kBridgeSource = R"js((() => {
  'use strict';
  if (window.top !== window || location.protocol !== '@SCHEME@:' || location.host !== '@HOST@') return;
  if (Object.prototype.hasOwnProperty.call(window, 'orvik')) return;

  const TOKEN = @TOKEN@;
  const IPC = '@IPC@';
  const RESERVED = 'x-orvik-';
  const listeners = new Map();  // listener number -> { event, handler }
  let nextListener = 1;

  async function call(command, kind, body, headers) {
    if (typeof command !== 'string' || command.length === 0) {
      throw new TypeError('orvik: the command name must be a non-empty string');
    }
    const h = new Headers(headers || {});
    for (const name of h.keys()) {
      if (name.startsWith(RESERVED)) throw new TypeError('orvik: header ' + name + ' is reserved for the bridge');
    }
    h.set('x-orvik-token', TOKEN);
    h.set('x-orvik-payload', kind);
    if (!h.has('content-type')) h.set('content-type', kind === 'json' ? 'application/json' : 'application/octet-stream');
    const response = await fetch(IPC + encodeURIComponent(command), {
      method: 'POST', headers: h, body, cache: 'no-store', credentials: 'omit',
    });
    const answer = response.headers.get('x-orvik-answer');
    if (answer === 'raw') return new Uint8Array(await response.arrayBuffer());
    const text = await response.text();
    if (answer === 'json') return JSON.parse(text);
    if (answer === 'rejection') throw JSON.parse(text);
    throw new Error('orvik: the program refused the call (' + response.status + ' ' + text + ')');
  }

  function json(command, args) {
    return call(command, 'json', JSON.stringify(args === undefined ? {} : args));
  }

  const orvik = Object.freeze({
    invoke(command, args) { return json(command, args); },
    invokeRaw(command, body, headers) {
      return call(command, 'raw', body === undefined || body === null ? new Uint8Array(0) : body, headers);
    },
    async listen(event, handler) {
      if (typeof handler !== 'function') throw new TypeError('orvik.listen: the handler must be a function');
      const id = nextListener++;
      listeners.set(id, { event, handler });
      try {
        await json('plugin:event|listen', { event, handler: id });
      } catch (e) {
        listeners.delete(id);
        throw e;
      }
      return () => orvik.unlisten(event, id);
    },
    async unlisten(event, id) {
      listeners.delete(id);
      await json('plugin:event|unlisten', { event, eventId: id });
    },
    emit(event, payload) {
      return json('plugin:event|emit', { event, payload: payload === undefined ? null : payload });
    },
  });

  Object.defineProperty(window, 'orvik', { value: orvik, enumerable: true });

  function deliver(ids, event, payload) {
    for (const id of ids) {
      const listener = listeners.get(id);
      if (!listener || listener.event !== event) continue;
      try {
        listener.handler({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  // A close comes to the page after every key typed before it: the program
  // sends the key @CLOSE_KEY@ behind them, and the close waits for it (or,
  // should that key never come, a while).
  const CLOSE_EVENT = '@CLOSE_EVENT@';
  const CLOSE_KEY = '@CLOSE_KEY@';
  const heldCloses = [];
  function releaseCloses() {
    for (const held of heldCloses.splice(0)) {
      clearTimeout(held.timer);
      deliver(held.ids, CLOSE_EVENT, held.payload);
    }
  }
  for (const type of ['keydown', 'keypress', 'keyup']) {
    window.addEventListener(type, (e) => {
      if (e.key !== CLOSE_KEY || !(e.ctrlKey && e.shiftKey && e.altKey)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (type === 'keydown') releaseCloses();
    }, true);
  }

  // The program delivers events through this.
  Object.defineProperty(window, '__orvikDeliver', {
    value(ids, event, payloadText) {
      const payload = JSON.parse(payloadText);
      if (event === CLOSE_EVENT) {
        heldCloses.push({ ids, payload, timer: setTimeout(releaseCloses, 3000) });
        return;
      }
      deliver(ids, event, payload);
    },
  });

  // A primary-button click on a web, mail or telephone link that would open
  // a new window goes to the desktop's handler instead.
  document.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.target instanceof Element ? e.target.closest('a[href]') : null;
    if (!link) return;
    const url = link.href;
    if (!/^(https?:|mailto:|tel:)/.test(url)) return;
    if (link.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    e.preventDefault();
    json('plugin:opener|open_url', { url }).catch((err) => console.error(err));
  });
})();
)js";

// Unlike the bridge script, this one does not look at the frame or the origin it runs in. The
// report goes to its own path and not to a command, so it carries the token but no payload kind.
// `report` hands back the bare fetch promise, which also resolves when the program answers with an
// error status; a caller that cares has to look at the response.
constexpr std::string_view kTestPrelude = R"js((() => {
  const TOKEN = @TOKEN@;
  Object.defineProperty(window, '__orvikTest', {
    value: Object.freeze({
      report(value) {
        return fetch('@ORIGIN@@REPORT@', {
          method: 'POST', headers: { 'x-orvik-token': TOKEN }, body: JSON.stringify(value),
        });
      },
    }),
  });
})();
)js";

// Works on a copy, so the templates stay reusable. A placeholder that a template does not contain
// is simply not found, which lets both templates share one list: the prelude uses only the token,
// the origin and the report path.
std::string fill(std::string_view source, std::string_view token) {
    std::string out(source);
    auto replace_all = [&out](std::string_view from, std::string_view to) {
        // The search goes on behind the text just put in, so a value that contains its own
        // placeholder cannot make the loop run forever, and an empty value would work too.
        for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size())) {
            out.replace(at, from.size(), to);
        }
    };
    // The token is the one value that goes in as a whole literal, with its quotes, so the template
    // must not quote it. The others land inside quotes that the template already has, so they must
    // hold no quote, backslash or line break.
    replace_all("@TOKEN@", js_string_literal(token));
    replace_all("@IPC@", fmt::format("{}{}", kOrigin, kIpcPathPrefix));
    replace_all("@ORIGIN@", kOrigin);
    replace_all("@REPORT@", kTestReportPath);
    replace_all("@SCHEME@", kScheme);
    replace_all("@HOST@", kHost);
    replace_all("@CLOSE_EVENT@", kCloseRequestedEvent);
    replace_all("@CLOSE_KEY@", kCloseMarkerKey);
    return out;
}

}  // namespace

// In this script `listen` stores the handler before it calls the program, so that an event
// arriving ahead of the answer still finds it, and takes it out again when the call fails. Close
// requests are parked until the marker key or their 3000 ms timer comes. Either one empties the
// whole list and stops the timers, so two closes held together are both delivered by the first
// release, and neither a second time.
std::string bridge_script(std::string_view token) { return fill(kBridgeSource, token); }

std::string test_prelude(std::string_view token) { return fill(kTestPrelude, token); }

}  // namespace orvik::shell
