/*
 * Keeps the script as a constant template and fills in the listener's prefix on request. Inside
 * the script, toListener maps an address and toPage maps it back. The page's setAttribute, the src
 * setters and new Audio all end in setSrcAttribute, which remembers the page's own text in written
 * so that getAttribute can return it. The observer sends src values that arrive any other way
 * through the same function. A mapped address no longer has the app scheme, so toListener leaves
 * it alone and the observer does not react endlessly to the script's own changes.
 */
#include "media/media_script.h"

#include <nlohmann/json.hpp>

namespace quor {
namespace {

// PREFIX is replaced by the listener's prefix as a JSON string literal.
constexpr std::string_view kScript = R"JS((() => {
  const prefix = PREFIX;
  const appPrefix = 'corvane://app/';
  const toListener = (value) => {
    const text = String(value);
    let url;
    try { url = new URL(text, document.baseURI); } catch (e) { return text; }
    if (url.protocol !== 'corvane:') return text;
    return prefix + url.pathname.replace(/^\/+/, '') + url.search + url.hash;
  };
  const toPage = (value) =>
    typeof value === 'string' && value.startsWith(prefix) ? appPrefix + value.slice(prefix.length) : value;
  const isMediaOrSource = (node) => node instanceof HTMLMediaElement || node instanceof HTMLSourceElement;
  const isSrc = (name) => String(name).toLowerCase() === 'src';

  // The attribute as the page wrote it (a relative address stays relative when read back),
  // for as long as the attribute still holds what it was turned into.
  const written = new WeakMap();
  const setAttribute = Element.prototype.setAttribute;
  const getAttribute = Element.prototype.getAttribute;
  const setSrcAttribute = (element, value) => {
    const mapped = toListener(value);
    if (mapped !== String(value)) written.set(element, { page: String(value), mapped });
    return setAttribute.call(element, 'src', mapped);
  };
  Element.prototype.setAttribute = function (name, value) {
    if (isMediaOrSource(this) && isSrc(name)) return setSrcAttribute(this, value);
    return setAttribute.call(this, name, value);
  };
  Element.prototype.getAttribute = function (name) {
    const value = getAttribute.call(this, name);
    if (!isMediaOrSource(this) || !isSrc(name)) return value;
    const known = written.get(this);
    return known && known.mapped === value ? known.page : toPage(value);
  };

  const wrapProperty = (proto, name) => {
    const own = Object.getOwnPropertyDescriptor(proto, name);
    if (!own || !own.get) return;
    Object.defineProperty(proto, name, {
      configurable: true,
      enumerable: own.enumerable,
      get() { return toPage(own.get.call(this)); },
      // Setting src is setting the attribute.
      set: own.set ? function (value) { setSrcAttribute(this, value); } : undefined,
    });
  };
  wrapProperty(HTMLMediaElement.prototype, 'src');
  wrapProperty(HTMLMediaElement.prototype, 'currentSrc');
  wrapProperty(HTMLSourceElement.prototype, 'src');

  const PageAudio = window.Audio;
  // What new Audio(src) does: preload "auto", then the src attribute.
  const ListenerAudio = function Audio(src) {
    const audio = new PageAudio();
    if (arguments.length && src !== undefined) {
      audio.preload = 'auto';
      setSrcAttribute(audio, src);
    }
    return audio;
  };
  ListenerAudio.prototype = PageAudio.prototype;
  window.Audio = ListenerAudio;

  // Elements made by the parser or by innerHTML carry the page's address in their attribute.
  // The observer runs before the media element's load task, so the load starts from the
  // listener; a media element already left without a source is told to try again.
  const fix = (element) => {
    if (!isMediaOrSource(element)) return;
    const value = getAttribute.call(element, 'src');
    if (value === null) return;
    if (toListener(value) === value) return;
    setSrcAttribute(element, value);
    const media = element.parentElement;
    if (element instanceof HTMLSourceElement && media instanceof HTMLMediaElement &&
        media.networkState === HTMLMediaElement.NETWORK_NO_SOURCE)
      media.load();
  };
  const sweep = (node) => {
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    fix(node);
    for (const element of node.querySelectorAll('audio, video, source')) fix(element);
  };
  new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === 'attributes') fix(record.target);
      else for (const node of record.addedNodes) sweep(node);
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['src'] });
})();
)JS";

}  // namespace

// The prefix must end in a slash, because the script joins it to a path without its leading one.
// On a page at the app's root, "clips/a.mp4" resolves to the path "/clips/a.mp4" and loads from
// prefix + "clips/a.mp4". getAttribute still answers "clips/a.mp4", while the src property answers
// the full app address.
std::string mediaUserScript(std::string_view prefix) {
    std::string script(kScript);
    // dump() adds the surrounding quotes and escapes quotes and backslashes, so the template has
    // PREFIX without quotes. It throws if the prefix is not valid UTF-8.
    const std::string literal = nlohmann::json(std::string(prefix)).dump();
    // Replaces the first match only, and 6 is the length of PREFIX. The search is case-sensitive,
    // so the variable name prefix just before it does not match. A template without the
    // placeholder would make replace throw, as find would return npos.
    script.replace(script.find("PREFIX"), 6, literal);
    return script;
}

}  // namespace quor
