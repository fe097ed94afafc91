#pragma once
// The element record every screen is built from. A view builds a fresh tree
// of elements by value for every rebuilt frame; strings and child arrays live
// in the frame arena, callbacks, icon paths and image planes are shared.
// `M` is the message type the element's handlers produce; everything generic
// over it is specialised per application type.
//
// Fields read by the runtime are public. The few whose builder has the same
// name (id, cache_key, width, height, opacity) are read through accessors;
// every other field is set by plain assignment, or in a chain with `with`.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "gfx/bitmap.hpp"
#include "gfx/font/font_id.hpp"
#include "gfx/scene/geometry.hpp"
#include "ui/element/arena.hpp"
#include "ui/element/arena_vec.hpp"
#include "ui/element/id.hpp"
#include "ui/element/panic.hpp"

// The input event handed to key-event callbacks is defined with the window
// drivers' input types, the scene a canvas paints into and an icon's outline
// with the graphics library's: a view builds elements without them.
namespace gfx {
class Path;
namespace input {
struct InputEvent;
}
namespace scene {
class Scene;
}
}  // namespace gfx

namespace ui::element {

using gfx::font::FontId;
using Color = gfx::scene::Color;

// ---- sizes and kinds --------------------------------------------------------

struct Length {
  enum Kind : std::uint32_t { Content = 0, Fixed = 1, Fill = 2 };
  std::uint32_t kind = Content;
  float value = 0;

  static constexpr Length content() noexcept { return {Content, 0}; }
  static constexpr Length fixed(float v) noexcept { return {Fixed, v}; }
  static constexpr Length fill(float weight = 1) noexcept { return {Fill, weight}; }
  friend bool operator==(const Length&, const Length&) = default;
};

// 0 start, 1 centre, 2 end.
using Align = std::uint8_t;
inline constexpr Align align_start = 0, align_center = 1, align_end = 2;

enum class ElementKind : std::uint8_t {
  Column = 0,
  Row,
  Wrap,
  Stack,
  Text,
  RichText,
  Button,
  Toggle,
  TextInput,
  Scroll,
  Empty,
  Canvas,
  Image,
  Icon,
};

inline constexpr std::uint32_t kind_base = 0x110000;
inline constexpr std::uint32_t no_mask = 0xFFFFFFFFu;

constexpr std::uint32_t kind_word(ElementKind k) noexcept { return kind_base + static_cast<std::uint32_t>(k); }
// A word below 0x110000 (as a signed number, so the all-ones word too) is a
// text input: the word is its mask.
constexpr bool is_text_input_word(std::uint32_t word) noexcept {
  return static_cast<std::int32_t>(word) < static_cast<std::int32_t>(kind_base);
}
constexpr ElementKind kind_of(std::uint32_t word) noexcept {
  if (is_text_input_word(word)) return ElementKind::TextInput;
  const std::uint32_t i = word - kind_base;
  return i <= 13 ? static_cast<ElementKind>(i) : ElementKind::Empty;
}
constexpr bool is_container(ElementKind k) noexcept { return static_cast<std::uint8_t>(k) <= 3; }

struct BoxShadow {
  Color color;
  float blur = 0;
  float dx = 0, dy = 0;
  friend bool operator==(const BoxShadow&, const BoxShadow&) = default;
};

// One styled piece of a rich-text line.
struct TextSpan {
  std::string_view text;
  std::optional<Color> color;
  std::optional<Color> highlight;
  bool bold = false, italic = false, underline = false, dim = false;
};

// ---- handler block ----------------------------------------------------------

// Named key codes.
namespace key {
inline constexpr std::uint8_t enter = 0, tab = 1, backspace = 2, del = 3, escape = 4, up = 5, down = 6, left = 7,
                              right = 8, home = 9, end = 10, page_up = 11, page_down = 12, insert = 13, function = 14,
                              media_play_pause = 15, media_next = 16, media_previous = 17, media_stop = 18;
}

// Eight bytes, the first is the kind: 0 named key, 1 character, 2 Ctrl +
// character, 3 Alt + character, 4 Alt + named key, 5 Shift + named key.
struct KeyChord {
  std::array<std::uint8_t, 8> bytes{};

  static constexpr KeyChord named(std::uint8_t code, std::uint8_t number = 0, std::uint8_t kind = 0) noexcept {
    KeyChord c;
    c.bytes[0] = kind;
    c.bytes[1] = code;
    c.bytes[2] = code == key::function ? number : 0;
    return c;
  }
  static constexpr KeyChord character(char32_t ch, std::uint8_t kind = 1) noexcept {
    KeyChord c;
    c.bytes[0] = kind;
    const auto v = static_cast<std::uint32_t>(ch);
    for (int i = 0; i < 4; ++i) c.bytes[4 + i] = static_cast<std::uint8_t>(v >> (8 * i));
    return c;
  }
  static constexpr KeyChord ctrl(char32_t ch) noexcept { return character(ch, 2); }
  static constexpr KeyChord alt(char32_t ch) noexcept { return character(ch, 3); }
  // Little-endian reading of the eight bytes.
  [[nodiscard]] constexpr std::uint64_t word() const noexcept {
    std::uint64_t w = 0;
    for (int i = 7; i >= 0; --i) w = (w << 8) | bytes[static_cast<std::size_t>(i)];
    return w;
  }
  friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

// Pointer value for `on_value`: position relative to the element's box (x
// halved for a canvas) and 0 press, 1 drag, 2 release, 3 hover.
struct PointerValue {
  float x = 0, y = 0;
  std::uint8_t kind = 0;
};

struct WheelInput {
  float x = 0, y = 0, dx = 0, dy = 0;
  std::uint8_t unit = 0;  // 0 lines, 1 pixels
};

// Offset x, y; content width, height; box width, height.
struct ScrollViewport {
  float offset_x = 0, offset_y = 0, content_w = 0, content_h = 0, box_w = 0, box_h = 0;
};

// 0 scroll to (x, y); 1 to the end; 2 reveal the rectangle.
struct ScrollRequest {
  std::int32_t kind = 0;
  float x = 0, y = 0, w = 0, h = 0;
};

template <class R, class... A>
using SharedFn = std::shared_ptr<const std::function<R(A...)>>;

template <class M>
using KeyEventCallback = SharedFn<std::optional<M>, const gfx::input::InputEvent&>;
template <class M>
using FileDropCallback = SharedFn<std::optional<M>, const std::string&>;
template <class M>
using RightClickAtCallback = SharedFn<std::optional<M>, float, float>;
template <class M>
using ValueCallback = SharedFn<std::optional<M>, const PointerValue&>;
template <class M>
using DropCallback = SharedFn<std::optional<M>, std::uint64_t, std::uint8_t>;
template <class M>
using WheelCallback = SharedFn<std::optional<M>, const WheelInput&>;
template <class M>
using ViewportCallback = SharedFn<std::optional<M>, const ScrollViewport&>;
// Turns a text input's new text into a message.
template <class M>
using TextChangeCallback = SharedFn<M, std::string>;

struct ColorRange {
  std::uint64_t start = 0, end = 0;  // characters, end excluded
  Color color;
};
using ColorizeCallback = SharedFn<std::vector<ColorRange>, std::string_view>;
// Draws into the scene; width and height in square units, time in seconds.
using PaintCallback = SharedFn<void, gfx::scene::Scene&, float, float, float>;

template <class F>
auto share(F f) {
  using Fn = decltype(std::function(f));
  return std::make_shared<const Fn>(std::move(f));
}

template <class M>
struct Handlers {
  std::optional<std::uint64_t> drag_payload;
  std::optional<std::uint64_t> focus_token;
  std::vector<std::pair<KeyChord, M>> bindings;
  std::optional<M> on_click;
  std::optional<M> on_right_click;
  std::optional<M> on_focus;
  std::optional<M> on_blur;
  std::optional<M> on_click_outside;
  KeyEventCallback<M> on_key_event;
  FileDropCallback<M> on_file_drop;
  RightClickAtCallback<M> on_right_click_at;
  ValueCallback<M> on_value;
  DropCallback<M> on_drop;
  WheelCallback<M> on_wheel;
  ViewportCallback<M> on_viewport;
  std::optional<ScrollRequest> scroll_request;
  bool autofocus = false;
  bool escape_blurs = false;
  std::optional<std::uint8_t> cursor;  // 0 arrow, 1 hand, 2 text
};

// ---- payloads ---------------------------------------------------------------

template <class M>
struct Element;

template <class M>
struct ContainerData {
  ArenaVec<Element<M>> children;
};
struct TextData {
  std::string_view text;
  bool wrap = false;
};
struct RichTextData {
  ArenaVec<TextSpan> spans;
};
template <class M>
struct ButtonData {  // Button and Toggle
  M message;
  std::string_view label;
  bool on = false;
};
template <class M>
struct TextInputData {
  std::string_view text;
  TextChangeCallback<M> on_change;
  std::string_view placeholder;
  ColorizeCallback colorize;
  bool multi_line = false;
  bool enter_submits = false;
};
template <class M>
struct ScrollData {
  std::unique_ptr<Element<M>> content;
  bool horizontal = false;
  bool hide_scrollbar = false;
};
struct CanvasData {
  PaintCallback paint;
  bool still = false;
};
struct ImageData {
  gfx::bitmap::Bitmap bitmap;
};
struct IconData {
  std::shared_ptr<const gfx::Path> path;
  float stroke = 0;
  char32_t glyph = U'\u2022';  // what a terminal shows instead of the path
};
// The outline of SVG path data (an empty outline when it does not parse), and
// what a terminal shows instead of it.
IconData icon_data(std::string_view path_data, float stroke);

template <class M>
using Payload = std::variant<std::monostate, ContainerData<M>, TextData, RichTextData, ButtonData<M>,
                             TextInputData<M>, ScrollData<M>, CanvasData, ImageData, IconData>;

// ---- the element ------------------------------------------------------------

template <class M>
struct Element {
  // Layout and identity (accessors below for the ones with builders).
  std::array<float, 4> padding{};  // top, right, bottom, left
  float gap = 0;
  Align main_align = 0;
  Align cross_align = 0;
  Payload<M> payload;
  std::uint32_t kind = kind_word(ElementKind::Empty);
  FrameArena* arena = nullptr;
  std::unique_ptr<Handlers<M>> handlers;
  std::optional<Color> text_color;
  std::optional<Color> background;
  std::optional<Color> border_color;
  std::optional<BoxShadow> shadow;
  std::optional<float> text_scale;
  std::optional<float> appear_duration;
  std::optional<std::pair<float, float>> slide_offset;
  std::optional<FontId> font;
  float radius = 0;
  bool bold = false, italic = false, dim = false, underline = false, primary = false, disabled = false,
       focusable = false, non_blocking = false;
  // The enclosing scroll views bring this element into view when it moves
  // within them (a keyboard selection stepping on), and leave it otherwise.
  bool reveal = false;

  Element() = default;
  // Defined below the class, not inline: a program that instantiates its
  // element once (extern template) then compiles these large moves once too.
  Element(Element&&) noexcept;
  Element& operator=(Element&&) noexcept;
  ~Element();

  // ---- constructors ----
  static Element container(FrameArena& a, ElementKind k) {
    Element e;
    e.arena = &a;
    e.kind = kind_word(k);
    e.payload.template emplace<ContainerData<M>>();
    return e;
  }
  static Element column(FrameArena& a) { return container(a, ElementKind::Column); }
  static Element row(FrameArena& a) { return container(a, ElementKind::Row); }
  static Element wrap(FrameArena& a) { return container(a, ElementKind::Wrap); }
  static Element stack(FrameArena& a) { return container(a, ElementKind::Stack); }
  static Element empty(FrameArena* a = nullptr) {
    Element e;
    e.arena = a;
    return e;
  }
  static Element text(FrameArena& a, std::string_view s) {
    Element e;
    e.arena = &a;
    e.kind = kind_word(ElementKind::Text);
    e.payload.template emplace<TextData>(TextData{a.copy(s), false});
    return e;
  }
  static Element wrapped_text(FrameArena& a, std::string_view s) {
    Element e = text(a, s);
    std::get<TextData>(e.payload).wrap = true;
    return e;
  }
  static Element rich_text(FrameArena& a) {
    Element e;
    e.arena = &a;
    e.kind = kind_word(ElementKind::RichText);
    e.payload.template emplace<RichTextData>();
    return e;
  }
  static Element button(FrameArena& a, std::string_view label, M message) {
    Element e;
    e.arena = &a;
    e.kind = kind_word(ElementKind::Button);
    e.payload.template emplace<ButtonData<M>>(ButtonData<M>{std::move(message), a.copy(label), false});
    return e;
  }
  static Element checkbox(FrameArena& a, std::string_view label, bool on, M message) {
    Element e;
    e.arena = &a;
    e.kind = kind_word(ElementKind::Toggle);
    e.payload.template emplace<ButtonData<M>>(ButtonData<M>{std::move(message), a.copy(label), on});
    return e;
  }
  static Element text_input(FrameArena& a, std::string_view value, TextChangeCallback<M> on_change) {
    Element e;
    e.arena = &a;
    e.kind = no_mask;
    TextInputData<M> d;
    d.text = a.copy(value);
    d.on_change = std::move(on_change);
    e.payload = std::move(d);
    return e;
  }
  static Element scroll(FrameArena& a, Element content) {
    Element e;
    e.arena = &a;
    e.kind = kind_word(ElementKind::Scroll);
    e.payload.template emplace<ScrollData<M>>(
        ScrollData<M>{std::make_unique<Element>(std::move(content)), false, false});
    return e;
  }
  static Element custom_paint(PaintCallback paint, FrameArena* a = nullptr) {
    Element e;
    e.arena = a;
    e.kind = kind_word(ElementKind::Canvas);
    e.payload.template emplace<CanvasData>(CanvasData{std::move(paint), false});
    return e;
  }
  static Element image(gfx::bitmap::Bitmap bitmap, FrameArena* a = nullptr) {
    Element e;
    e.arena = a;
    e.kind = kind_word(ElementKind::Image);
    e.payload.template emplace<ImageData>(ImageData{std::move(bitmap)});
    return e;
  }
  // Parses SVG path data (an empty outline when it does not parse); 4 × 2 units.
  static Element svg_icon(FrameArena& a, std::string_view path_data, float stroke) {
    Element e;
    e.arena = &a;
    e.kind = kind_word(ElementKind::Icon);
    e.payload.template emplace<IconData>(icon_data(path_data, stroke));
    e.width_ = Length::fixed(4);
    e.height_ = Length::fixed(2);
    return e;
  }

  // ---- accessors ----
  [[nodiscard]] ElementKind kind_index() const noexcept { return kind_of(kind); }
  [[nodiscard]] std::optional<std::uint64_t> id() const noexcept { return id_; }
  [[nodiscard]] std::optional<std::uint64_t> cache_key() const noexcept { return cache_key_; }
  [[nodiscard]] Length width() const noexcept { return width_; }
  [[nodiscard]] Length height() const noexcept { return height_; }
  [[nodiscard]] std::optional<float> opacity() const noexcept { return opacity_; }
  void set_id(std::optional<std::uint64_t> v) noexcept { id_ = v; }
  void set_cache_key(std::optional<std::uint64_t> v) noexcept { cache_key_ = v; }
  void set_width(Length l) noexcept { width_ = l; }
  void set_height(Length l) noexcept { height_ = l; }

  ArenaVec<Element>* children_list() noexcept {
    auto* c = std::get_if<ContainerData<M>>(&payload);
    return c ? &c->children : nullptr;
  }
  const ArenaVec<Element>* children_list() const noexcept {
    auto* c = std::get_if<ContainerData<M>>(&payload);
    return c ? &c->children : nullptr;
  }
  [[nodiscard]] std::size_t child_count() const noexcept {
    auto* c = children_list();
    return c ? c->size() : 0;
  }
  Handlers<M>& handler_block() {
    if (!handlers) handlers = std::make_unique<Handlers<M>>();
    return *handlers;
  }

  // ---- builders (take the element, return it changed) ----
  template <class... Parts>
    requires(sizeof...(Parts) > 0)
  Element&& id(const Parts&... parts) && {
    id_ = key_id(parts...);
    return std::move(*this);
  }
  Element&& cache_key(std::uint64_t key) && {
    cache_key_ = key;
    return std::move(*this);
  }
  Element&& width(Length l) && {
    width_ = l;
    return std::move(*this);
  }
  Element&& width(std::uint32_t kind_, float value) && { return std::move(*this).width(Length{kind_, value}); }
  Element&& height(Length l) && {
    height_ = l;
    return std::move(*this);
  }
  Element&& height(std::uint32_t kind_, float value) && { return std::move(*this).height(Length{kind_, value}); }
  // Clamped to [0, 1].
  Element&& opacity(float v) && {
    opacity_ = v < 0 ? 0.0f : (v > 1 ? 1.0f : v);
    return std::move(*this);
  }
  // Text inputs only; other kinds stay unchanged.
  Element&& placeholder(std::string_view s) && {
    if (auto* d = std::get_if<TextInputData<M>>(&payload); d != nullptr && arena != nullptr)
      d->placeholder = arena->copy(s);
    return std::move(*this);
  }
  Element&& mask(char32_t ch) && {
    if (is_text_input_word(kind)) kind = static_cast<std::uint32_t>(ch);
    return std::move(*this);
  }
  // Runs f on the element: plain field assignments inside a chain.
  template <class F>
  Element&& with(F&& f) && {
    f(*this);
    return std::move(*this);
  }

  Element&& child(std::optional<Element> c) && {
    if (c) append_child(std::move(*c));
    return std::move(*this);
  }
  Element&& child(Element&& c) && {
    append_child(std::move(c));
    return std::move(*this);
  }
  template <class Range>
  Element&& children(Range&& range) && {
    check_container();
    for (auto&& item : range) {
      if constexpr (requires { item.has_value(); *item; }) {
        if (item) children_list()->push_back(*arena, std::move(*item));
      } else {
        children_list()->push_back(*arena, std::move(item));
      }
    }
    return std::move(*this);
  }
  Element&& span(TextSpan s) && {
    if (auto* d = std::get_if<RichTextData>(&payload); d != nullptr && arena != nullptr) {
      s.text = arena->copy(s.text);
      d->spans.push_back(*arena, s);
    }
    return std::move(*this);
  }

  // Handler builders.
  Element&& on_key(KeyChord chord, M msg) && {
    handler_block().bindings.emplace_back(chord, std::move(msg));
    return std::move(*this);
  }
  Element&& on_named_key(std::uint8_t code, std::uint8_t number, M msg) && {
    return std::move(*this).on_key(KeyChord::named(code, number), std::move(msg));
  }
  Element&& on_char(char32_t ch, M msg) && { return std::move(*this).on_key(KeyChord::character(ch), std::move(msg)); }
  Element&& on_click(M msg) && {
    handler_block().on_click = std::move(msg);
    return std::move(*this);
  }
  Element&& on_focus(M msg) && {
    handler_block().on_focus = std::move(msg);
    return std::move(*this);
  }
  Element&& on_blur(M msg) && {
    handler_block().on_blur = std::move(msg);
    return std::move(*this);
  }
  Element&& on_click_outside(M msg) && {
    handler_block().on_click_outside = std::move(msg);
    return std::move(*this);
  }
  Element&& on_key_event(KeyEventCallback<M> cb) && {
    handler_block().on_key_event = std::move(cb);
    return std::move(*this);
  }
  Element&& on_value(ValueCallback<M> cb) && {
    handler_block().on_value = std::move(cb);
    return std::move(*this);
  }
  Element&& on_viewport(ViewportCallback<M> cb) && {
    handler_block().on_viewport = std::move(cb);
    return std::move(*this);
  }
  Element&& focus_token(std::uint64_t token) && {
    handler_block().focus_token = token;
    return std::move(*this);
  }
  Element&& scroll_to(ScrollRequest r) && {
    handler_block().scroll_request = r;
    return std::move(*this);
  }
  Element&& autofocus() && {
    handler_block().autofocus = true;
    return std::move(*this);
  }
  Element&& cursor(std::uint8_t shape) && {
    handler_block().cursor = shape;
    return std::move(*this);
  }

  void append_child(Element&& c) {
    check_container();
    children_list()->push_back(*arena, std::move(c));
  }

  // The same tree typed for another message type: every stored message (key
  // bindings, the five message slots, button and toggle messages) goes
  // through `f`, and every message-producing callback is composed with it.
  // `f` is copied into one shared callable that all wrappers hold.
  template <class F>
  auto map_msg(F f) && -> Element<std::invoke_result_t<const F&, M>> {
    using B = std::invoke_result_t<const F&, M>;
    auto shared = std::make_shared<const std::function<B(M)>>(std::move(f));
    return std::move(*this).template map_msg_shared<B>(shared);
  }
  template <class B>
  Element<B> map_msg_shared(const std::shared_ptr<const std::function<B(M)>>& f) && {
    Element<B> out;
    out.padding = padding;
    out.gap = gap;
    out.main_align = main_align;
    out.cross_align = cross_align;
    out.kind = kind;
    out.arena = arena;
    out.text_color = text_color;
    out.background = background;
    out.border_color = border_color;
    out.shadow = shadow;
    out.text_scale = text_scale;
    out.appear_duration = appear_duration;
    out.slide_offset = slide_offset;
    out.font = font;
    out.radius = radius;
    out.bold = bold;
    out.italic = italic;
    out.dim = dim;
    out.underline = underline;
    out.primary = primary;
    out.disabled = disabled;
    out.focusable = focusable;
    out.non_blocking = non_blocking;
    out.reveal = reveal;
    out.id_ = id_;
    out.cache_key_ = cache_key_;
    out.width_ = width_;
    out.height_ = height_;
    out.opacity_ = opacity_;
    if (handlers) out.handlers = std::make_unique<Handlers<B>>(map_handlers<B>(std::move(*handlers), f));
    out.payload = map_payload<B>(std::move(payload), arena, f);
    return out;
  }

private:
  template <class>
  friend struct Element;

  template <class B>
  static std::optional<B> map_opt(std::optional<M>&& m, const std::shared_ptr<const std::function<B(M)>>& f) {
    if (!m) return std::nullopt;
    return (*f)(std::move(*m));
  }
  // A callback slot: the component's callback, then the mapping when it gave
  // a message.
  template <class B, class... A>
  static SharedFn<std::optional<B>, A...> map_slot(SharedFn<std::optional<M>, A...>&& cb,
                                                   const std::shared_ptr<const std::function<B(M)>>& f) {
    if (!cb) return nullptr;
    return std::make_shared<const std::function<std::optional<B>(A...)>>(
        [cb = std::move(cb), f](A... args) -> std::optional<B> {
          auto m = (*cb)(std::forward<A>(args)...);
          if (!m) return std::nullopt;
          return (*f)(std::move(*m));
        });
  }
  template <class B>
  static Handlers<B> map_handlers(Handlers<M>&& h, const std::shared_ptr<const std::function<B(M)>>& f) {
    Handlers<B> o;
    o.drag_payload = h.drag_payload;
    o.focus_token = h.focus_token;
    o.bindings.reserve(h.bindings.size());
    for (auto& [chord, m] : h.bindings) o.bindings.emplace_back(chord, (*f)(std::move(m)));
    o.on_click = map_opt<B>(std::move(h.on_click), f);
    o.on_right_click = map_opt<B>(std::move(h.on_right_click), f);
    o.on_focus = map_opt<B>(std::move(h.on_focus), f);
    o.on_blur = map_opt<B>(std::move(h.on_blur), f);
    o.on_click_outside = map_opt<B>(std::move(h.on_click_outside), f);
    o.on_key_event = map_slot<B>(std::move(h.on_key_event), f);
    o.on_file_drop = map_slot<B>(std::move(h.on_file_drop), f);
    o.on_right_click_at = map_slot<B>(std::move(h.on_right_click_at), f);
    o.on_value = map_slot<B>(std::move(h.on_value), f);
    o.on_drop = map_slot<B>(std::move(h.on_drop), f);
    o.on_wheel = map_slot<B>(std::move(h.on_wheel), f);
    o.on_viewport = map_slot<B>(std::move(h.on_viewport), f);
    o.scroll_request = h.scroll_request;
    o.autofocus = h.autofocus;
    o.escape_blurs = h.escape_blurs;
    o.cursor = h.cursor;
    return o;
  }
  template <class B>
  static Payload<B> map_payload(Payload<M>&& p, FrameArena* a,
                                const std::shared_ptr<const std::function<B(M)>>& f) {
    return std::visit(
        [&](auto&& v) -> Payload<B> {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, ContainerData<M>>) {
            ContainerData<B> c;
            for (auto& child : v.children) c.children.push_back(*a, std::move(child).template map_msg_shared<B>(f));
            return c;
          } else if constexpr (std::is_same_v<V, ButtonData<M>>) {
            return ButtonData<B>{(*f)(std::move(v.message)), v.label, v.on};
          } else if constexpr (std::is_same_v<V, TextInputData<M>>) {
            TextInputData<B> t;
            t.text = v.text;
            t.placeholder = v.placeholder;
            t.colorize = std::move(v.colorize);
            t.multi_line = v.multi_line;
            t.enter_submits = v.enter_submits;
            if (v.on_change)
              t.on_change = std::make_shared<const std::function<B(std::string)>>(
                  [cb = std::move(v.on_change), f](std::string s) { return (*f)((*cb)(std::move(s))); });
            return t;
          } else if constexpr (std::is_same_v<V, ScrollData<M>>) {
            ScrollData<B> s;
            s.horizontal = v.horizontal;
            s.hide_scrollbar = v.hide_scrollbar;
            if (v.content) s.content = std::make_unique<Element<B>>(std::move(*v.content).template map_msg_shared<B>(f));
            return s;
          } else {
            return std::move(v);
          }
        },
        std::move(p));
  }

  void check_container() const {
    if (!is_container(kind_index()) || arena == nullptr)
      panic("internal error: entered unreachable code: only containers collect children");
  }

  std::optional<std::uint64_t> id_;
  std::optional<std::uint64_t> cache_key_;
  Length width_;
  Length height_;
  std::optional<float> opacity_;
};

template <class M>
Element<M>::Element(Element&&) noexcept = default;
template <class M>
Element<M>& Element<M>::operator=(Element&&) noexcept = default;
template <class M>
Element<M>::~Element() = default;

}  // namespace ui::element

namespace ui {
using element::Element;
using element::ElementKind;
using element::FrameArena;
using element::Length;
}  // namespace ui
