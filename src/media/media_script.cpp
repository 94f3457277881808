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

  const wrapProperty = (proto, name) => {
    const own = Object.getOwnPropertyDescriptor(proto, name);
    if (!own || !own.get) return;
    Object.defineProperty(proto, name, {
      configurable: true,
      enumerable: own.enumerable,
      get() { return toPage(own.get.call(this)); },
      set: own.set ? function (value) { own.set.call(this, toListener(value)); } : undefined,
    });
  };
  wrapProperty(HTMLMediaElement.prototype, 'src');
  wrapProperty(HTMLMediaElement.prototype, 'currentSrc');
  wrapProperty(HTMLSourceElement.prototype, 'src');

  const setAttribute = Element.prototype.setAttribute;
  const getAttribute = Element.prototype.getAttribute;
  Element.prototype.setAttribute = function (name, value) {
    return setAttribute.call(this, name, isMediaOrSource(this) && isSrc(name) ? toListener(value) : value);
  };
  Element.prototype.getAttribute = function (name) {
    const value = getAttribute.call(this, name);
    return isMediaOrSource(this) && isSrc(name) ? toPage(value) : value;
  };

  const PageAudio = window.Audio;
  const ListenerAudio = function Audio(src) {
    return arguments.length && src !== undefined ? new PageAudio(toListener(src)) : new PageAudio();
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
    const mapped = toListener(value);
    if (mapped === value) return;
    setAttribute.call(element, 'src', mapped);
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

std::string mediaUserScript(std::string_view prefix) {
    std::string script(kScript);
    const std::string literal = nlohmann::json(std::string(prefix)).dump();
    script.replace(script.find("PREFIX"), 6, literal);
    return script;
}

}  // namespace quor
