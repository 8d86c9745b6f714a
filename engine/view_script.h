// The script every document gets before its own: the `view` object and the window roles.
// Two markers are replaced per window: the automation switch and the opener's parameters (JSON).
#pragma once

namespace engine {

// Holds the script that gives a document its `view` object and ties window roles and keys to host
// calls. It stops at once when the message channel is absent or a view already exists. Names in
// its engine table run wrappers that post kind 'e'; other string names, apart from `then` and
// `toJSON`, become functions that post kind 'c'. Both go through call, which encodes the
// arguments, posts them and decodes the answer, so results arrive as promises. An answer without a
// truthy `h` rejects with a TypeError.
inline constexpr const char kAutomationMarker[] = "/*AUTOMATION*/false";
// Each marker must match the text in kViewScript character for character, or a search for it finds
// nothing. The word after the comment belongs to the marker: replacing the comment alone would
// leave the default stuck to the new value. Left as they stand, both are valid script, giving
// automation false and no parameters property. Whatever takes a marker's place must be a
// JavaScript expression: {"a":1} yields `const parameters = {"a":1};`, and the page then reads
// view.parameters.a as 1 directly, without a promise.
inline constexpr const char kParametersMarker[] = "/*PARAMETERS*/undefined";

// Numbers travel as text: 5 becomes ['i', '5'], while 1.5 and 2147483648, which is beyond 32 bits,
// go as 'f'. Objects go as JSON, or as String(a) when that throws, as for a cycle. The proxy
// answers undefined for `then`, so awaiting view does not take it for a promise and call the host.
// An automation file name is deleted once used, so it serves one selectFile call. Browser keys are
// caught in the capture phase, before handlers deeper in the page. Escape clicks the close
// element, sharing the mouse's path.
inline constexpr const char kViewScript[] = R"JS((() => {
  'use strict';
  const channel = globalThis.webkit && webkit.messageHandlers && webkit.messageHandlers.sheetmend;
  if (!channel || globalThis.view) return;
  const automation = /*AUTOMATION*/false;
  const parameters = /*PARAMETERS*/undefined;

  // Each argument travels as [kind, payload] so that undefined, integers and non-finite numbers
  // arrive as what they are.
  const encode = (a) => {
    if (a === undefined || typeof a === 'function' || typeof a === 'symbol') return ['u', ''];
    if (a === null) return ['z', ''];
    if (typeof a === 'boolean') return ['b', a ? '1' : ''];
    if (typeof a === 'number' || typeof a === 'bigint') {
      const n = Number(a);
      if (Number.isInteger(n) && n >= -2147483648 && n <= 2147483647 && !Object.is(n, -0)) return ['i', String(n)];
      return ['f', String(n)];
    }
    if (typeof a === 'string') return ['s', a];
    try { return ['o', JSON.stringify(a) ?? 'null']; } catch (e) { return ['s', String(a)]; }
  };
  const decode = (kind, payload) => {
    switch (kind) {
      case 'z': return null;
      case 'b': return payload === '1';
      case 'i': case 'f': return Number(payload);
      case 's': return payload;
      case 'o': return JSON.parse(payload);
      default: return undefined;
    }
  };
  const call = (kind, name, args) =>
    channel.postMessage({kind, name: String(name), args: args.map(encode)}).then((answer) => {
      if (!answer || !answer.h) throw new TypeError(`view.${String(name)} is not a function`);
      return decode(answer.t, answer.v);
    });
  const absolute = (url) => new URL(String(url), document.baseURI).href;
  const windowOptions = (o) => {
    o = Object.assign({}, o || {});
    o.url = absolute(o.url);
    if (o.parameters === undefined) delete o.parameters;
    return o;
  };

  const engine = {
    move: (x, y, width, height) => call('e', 'move', [x, y, width, height]),
    screenBox: () => call('e', 'screenBox', []),
    minimize: () => call('e', 'minimize', []),
    close: (result) => call('e', 'close', [result]),
    dialog: (o) => call('e', 'dialog', [windowOptions(o)]),
    popup: (o) => call('e', 'popup', [windowOptions(o)]),
    selectFile: (o) => {
      o = Object.assign({}, o || {});
      const hook = automation && globalThis.sheetmendAutomation;
      if (hook && typeof hook.nextFile === 'string') {
        o.automationFile = hook.nextFile;
        delete hook.nextFile;
      }
      return call('e', 'selectFile', [o]);
    },
    urlToPath: (url) => call('e', 'urlToPath', [url]),
    fileExists: (path) => call('e', 'fileExists', [path]),
    documentsPath: () => call('e', 'documentsPath', []),
    dataFolderBase: () => call('e', 'dataFolderBase', []),
    launch: (target) => call('e', 'launch', [target]),
    startFile: () => call('e', 'startFile', []),
    droppedFile: () => call('e', 'droppedFile', []),
    installedDocument: (name) => call('e', 'installedDocument', [name]),
  };
  if (parameters !== undefined) engine.parameters = parameters;

  let view;
  // Calls through view.parent (a secondary window's habit) reach the same main-window table.
  Object.defineProperty(engine, 'parent', {get: () => view, enumerable: false});
  view = new Proxy(engine, {
    get(target, name) {
      if (typeof name === 'symbol' || name === 'then' || name === 'toJSON') return undefined;
      if (Object.prototype.hasOwnProperty.call(target, name)) return target[name];
      return (...args) => call('c', name, args);
    },
    has(target, name) { return Object.prototype.hasOwnProperty.call(target, name); },
    set() { return false; },
  });
  Object.defineProperty(globalThis, 'view', {value: view, writable: false, configurable: false, enumerable: true});

  const roleOf = (event, role) =>
    event.target instanceof Element ? event.target.closest(`[role="${role}"]`) : null;
  const interactive = (event) =>
    event.target instanceof Element &&
    event.target.closest('button, input, select, textarea, a[href], [role="window-minimize"], [role="window-close"]');

  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !roleOf(event, 'window-caption') || interactive(event)) return;
    event.preventDefault();
    call('e', 'beginMove', []).catch(() => {});
  }, true);
  document.addEventListener('click', (event) => {
    if (event.button !== 0) return;
    if (roleOf(event, 'window-minimize')) { event.preventDefault(); engine.minimize(); }
    else if (roleOf(event, 'window-close')) { event.preventDefault(); engine.close(undefined); }
  });
  // Browser keys have no meaning here: reloading or stepping back would start the document anew.
  const browserKey = (event) => {
    const key = event.key;
    if (key === 'F5' || key === 'BrowserRefresh' || key === 'BrowserBack' || key === 'BrowserForward') return true;
    if ((event.ctrlKey || event.metaKey) && (key === 'r' || key === 'R')) return true;
    return event.altKey && (key === 'ArrowLeft' || key === 'ArrowRight');
  };
  document.addEventListener('keydown', (event) => {
    if (browserKey(event)) { event.preventDefault(); event.stopImmediatePropagation(); }
  }, true);
  // Escape does what the window's close element does (a dialog then answers undefined).
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented || event.isComposing) return;
    const close = document.querySelector('[role="window-close"]');
    if (!close) return;
    event.preventDefault();
    close.click();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.defaultPrevented || event.isComposing) return;
    const t = event.target;
    if (t instanceof Element && (t.closest('textarea, button, select, a[href]') || t.isContentEditable)) return;
    const button = document.querySelector('[role="default-button"]');
    if (!button) return;
    event.preventDefault();
    button.click();
  });
})();
)JS";

}  // namespace engine
