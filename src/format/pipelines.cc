#include "format/pipelines.h"

#include <string.h>

#include <array>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/run_settings.h"
#include "base/small_copy.h"
#include "classify/char_class.h"
#include "classify/classifier.h"
#include "classify/find_byte.h"
#include "classify/keywords.h"
#include "classify/line_parts.h"
#include "classify/word_set.h"
#include "equates/equate_table.h"
#include "equates/include_scan.h"
#include "format/columns.h"
#include "format/line_buffer.h"
#include "format/line_builder.h"
#include "format/output.h"
#include "format/transforms.h"

namespace tabulon {
namespace {

// The layout rules: each line type's sequence of transforms, one letter
// each, as the layout has always written them:
//   S strip leading whitespace   C a space after each comma
//   D expand tabs                L lower-case the code
//   F lower-case the first field R reserved words in capitals
//   E equate names in capitals   P split the label off
//   M the comment column         A<n, i> field n to alignment column i
//   Q record the equate name     I read the include file
//   W write the line
// `handover` marks where a run in threads hands the line from the stage
// that prepares it (which needs nothing but the line) to the one that
// finishes it (which reads or grows the equate table, writes, and keeps
// the order). A label split off by P is written at the start of the
// finishing part. The rules are types, so that each row compiles to the
// plain calls it names; S C D in a row run as one pass, and so do E R, and
// A<1, i> A<2, j>. Under the classic layout (and for a piece without kept
// text under the safe layout) a row of S C D, fields, M, and then L runs
// all of them in one pass (`one_pass`).
struct S {};
struct C {};
struct D {};
struct L {};
struct F {};
struct R {};
struct E {};
struct P {};
struct M {};
struct Q {};
struct I {};
struct W {};
template <int field, int column>
struct A {};
struct handover {};

template <class... Steps>
struct rule;

// clang-format off
using layout_rules = std::tuple<
    /*  0 continued line         */ rule<S, C, D, A<1, 3>, M, handover, L, E, R, W>,
    /*  1 include statement      */ rule<handover, S, C, D, A<2, 2>, M, L, E, R, W, I>,
    /*  2 totally blank line     */ rule<handover>,
    /*  3 column-0 comment       */ rule<D, handover, W>,
    /*  4 comment line with text */ rule<C, D, M, handover, W>,
    /*  5 only a ";"             */ rule<handover>,
    /*  6 label with comment     */ rule<S, C, D, M, handover, L, W>,
    /*  7 label with mnemonic    */ rule<S, C, D, L, P, S, A<1, 1>, A<2, 2>, M, handover, E, R, F, W>,
    /*  8 plain label            */ rule<S, M, handover, L, W>,
    /*  9 reserved word first    */ rule<S, C, D, A<2, 2>, M, handover, L, E, R, W>,
    /* 10 equate                 */ rule<S, C, D, A<2, 3>, A<3, 4>, M, handover, L, Q, E, R, W>,
    /* 11 misc, column 0         */ rule<S, C, D, A<2, 3>, A<3, 4>, M, handover, L, R, W>,
    /* 12 data keyword first     */ rule<S, C, D, A<1, 3>, A<2, 4>, M, handover, L, E, R, W>,
    /* 13 operator first         */ rule<S, C, D, A<1, 1>, A<2, 2>, M, handover, L, E, R, F, W>,
    /* 14 defines data           */ rule<S, C, D, A<2, 3>, A<3, 4>, M, handover, L, E, R, W>,
    /* 15 default                */ rule<S, C, D, A<1, 1>, A<2, 2>, M, handover, L, E, R, W>>;
// clang-format on

// What the steps of one line work on. With `keep_case` (/k, or a macro
// call under /q) no step changes a letter's case.
struct step_context {
  std::string& line;
  std::string& label;
  bool keep_case;
};

int indent(int which, const run_settings& s = settings()) {
  return which == 1 ? s.indent_1 : which == 2 ? s.indent_2 : which == 3 ? s.indent_3 : s.indent_4;
}

template <class Step>
struct one;
// clang-format off
template <> struct one<S> { static void run(step_context& c) { strip_lead_space(c.line); } };
template <> struct one<C> { static void run(step_context& c) { insert_comma_spaces(c.line); } };
template <> struct one<D> { static void run(step_context&) { decompress_tabs(); } };
template <> struct one<L> { static void run(step_context& c) { if (!c.keep_case) force_lower(c.line); } };
template <> struct one<F> { static void run(step_context& c) { if (!c.keep_case) lower_first(); } };
template <> struct one<R> { static void run(step_context& c) { if (!c.keep_case) cap_reserved(c.line); } };
template <> struct one<E> { static void run(step_context& c) { if (!c.keep_case) cap_equates(c.line); } };
template <> struct one<P> { static void run(step_context& c) { take_label(c.label); } };
template <> struct one<M> { static void run(step_context&) { set_comment_column(); } };
template <> struct one<Q> { static void run(step_context& c) { load_equate(c.line); } };
template <> struct one<I> { static void run(step_context& c) { load_include_file(c.line); } };
template <> struct one<W> { static void run(step_context& c) { write_line(c.line); } };
// clang-format on
template <int field, int column>
struct one<A<field, column>> {
  static void run(step_context&) { arg_indent(field, indent(column)); }
};

// Runs a list of steps in order, S C D, E R and L E R (or L R) each as one
// pass.
template <class... Steps>
struct run_list;
template <>
struct run_list<> {
  static constexpr bool starts_with_strip = false;
  static void run(step_context&) {}
};
template <class... Rest>
struct run_list<S, C, D, Rest...> {
  static constexpr bool starts_with_strip = true;
  static void run(step_context& c) {
    strip_space_commas_tabs();
    run_list<Rest...>::run(c);
  }
  // The same after the strip was done already (by the reading stage).
  static void run_after_strip(step_context& c) { run_list<Rest...>::run(c); }
};
// The first two fields placed one after the other are placed in one walk.
template <int first, int second, class... Rest>
struct run_list<A<1, first>, A<2, second>, Rest...> {
  static constexpr bool starts_with_strip = false;
  static void run(step_context& c) {
    arg_indent_first_two(indent(first), indent(second));
    run_list<Rest...>::run(c);
  }
};
template <class... Rest>
struct run_list<L, E, R, Rest...> {
  static constexpr bool starts_with_strip = false;
  static void run(step_context& c) {
    if (!c.keep_case) lower_then_capitalise(c.line, true);
    run_list<Rest...>::run(c);
  }
};
template <class... Rest>
struct run_list<L, R, Rest...> {
  static constexpr bool starts_with_strip = false;
  static void run(step_context& c) {
    if (!c.keep_case) lower_then_capitalise(c.line, false);
    run_list<Rest...>::run(c);
  }
};
template <class... Rest>
struct run_list<E, R, Rest...> {
  static constexpr bool starts_with_strip = false;
  static void run(step_context& c) {
    if (!c.keep_case) cap_equates_and_reserved(c.line);
    run_list<Rest...>::run(c);
  }
};
template <class First, class... Rest>
struct run_list<First, Rest...> {
  static constexpr bool starts_with_strip = false;
  static void run(step_context& c) {
    one<First>::run(c);
    run_list<Rest...>::run(c);
  }
};

// A rule cut at its handover into the part that prepares a line and the
// part that finishes it.
template <class Before, class... Steps>
struct cut;
template <class... Before, class... After>
struct cut<run_list<Before...>, handover, After...> {
  using prepare = run_list<Before...>;
  using finish = run_list<After...>;
  // Both parts as one list, for a line that runs them one after the other
  // in one thread; a label split off is written between them, which this
  // list would not do, so a rule that splits one has none.
  static constexpr bool splits_label = (std::is_same_v<Before, P> || ...);
  static constexpr bool does_nothing = sizeof...(Before) == 0 && sizeof...(After) == 0;
  using whole = run_list<Before..., After...>;
};
template <class... Before, class Next, class... After>
struct cut<run_list<Before...>, Next, After...> : cut<run_list<Before..., Next>, After...> {};

template <class... Steps>
struct rule : cut<run_list<>, Steps...> {};

// The one-pass form of a rule whose first part is S C D, fields placed,
// M, and whose rest begins with L: the strip's result is read once and
// the finished line written once (`place_classic`), lower-cased as it is
// written, where the steps would each walk the line and move its bytes
// again. Lowering first changes nothing for the steps after it, which read
// the line but never a letter's case. Any other rule has none (`fits` is false).
template <class Prepare, class Finish, class... Fields>
struct one_pass {
  static constexpr bool fits = false;
};
template <int field, int column, class... Rest, class Finish, class... Fields>
struct one_pass<run_list<A<field, column>, Rest...>, Finish, Fields...>
    : one_pass<run_list<Rest...>, Finish, Fields..., A<field, column>> {};
template <class... Rest, class... Fields>
struct one_pass<run_list<M>, run_list<L, Rest...>, Fields...> {
  static constexpr bool fits = true;
  template <int field, int column>
  static constexpr field_place place_of(A<field, column>) {
    return {field, column};
  }
  // `label` is left as it is: no label is split off.
  static std::string_view place(std::string_view line, bool stripped, bool lower, std::string& /*label*/,
                                placed_in to) {
    std::array<field_place, sizeof...(Fields)> fields{place_of(Fields())...};
    const run_settings& s = settings();
    for (field_place& f : fields) f.column = indent(f.column, s);
    if (stripped) return place_classic(line, fields.data(), fields.size(), lower, to);
    return strip_and_place_classic(line, fields.data(), fields.size(), lower, to);
  }
  // The rest of the rule after L.
  using finish = run_list<Rest...>;
};
template <class Prepare, class Finish>
struct one_pass_for {
  static constexpr bool fits = false;
};
template <class... Rest, class Finish>
struct one_pass_for<run_list<S, C, D, Rest...>, Finish> : one_pass<run_list<Rest...>, Finish> {
  // The steps lower the line after the handover, where a huge line, which
  // keeps its steps, is lowered as the one pass lowers it.
  static constexpr bool lowers_in_steps_first = false;
};
// A label line (S C D L P S, fields placed, M): the label is cut off the
// stripped line at its first ":" and lowered, and the rest placed and
// lowered in the one pass. Lowering the whole line and then cutting it
// gives the bytes of lowering the two apart only when no quote or ";"
// stands before the ":" (a string would run on into the rest; a ";" ends
// the lowering inside the label): such a line, and one without a ":",
// runs the steps.
template <class... Rest, class... After>
struct one_pass_for<run_list<S, C, D, L, P, S, Rest...>, run_list<After...>> {
  using placed = one_pass<run_list<Rest...>, run_list<L, After...>>;
  static constexpr bool fits = placed::fits;
  static constexpr bool lowers_in_steps_first = true;
  static std::string_view place(std::string_view line, bool stripped, bool lower, std::string& label, placed_in to) {
    std::string_view text = stripped ? line : strip_space_commas_tabs(line);
    std::size_t colon = 0;
    while (colon < text.size() && text[colon] != ':' && text[colon] != ';' && text[colon] != '\'' && text[colon] != '"')
      ++colon;
    if (colon == text.size() || text[colon] != ':') {
      // Either result of the strip may be (a part of) `line_buff`, which
      // assign allows.
      line_buff.assign(text.data(), text.size());
      step_context c{line_buff, label, !lower};
      run_list<L, P, S, Rest...>::run(c);
      return line_buff;
    }
    label.assign(text.data(), colon + 1);
    if (lower) {
      for (char& ch : label) ch = fast_lower(ch);
    }
    label.append(added_line_end(text));
    std::string_view rest = text.substr(colon + 1);
    std::size_t lead = 0;
    while (lead < rest.size() && is_space(static_cast<unsigned char>(rest[lead]))) ++lead;
    rest.remove_prefix(lead);
    // The placement builds its line in the scratch line, where the strip
    // may have left the rest.
    if (rest.data() >= temp_line.data() && rest.data() < temp_line.data() + temp_line.size()) {
      line_buff.assign(rest.data(), rest.size());
      rest = line_buff;
    }
    return placed::place(rest, true, lower, label, to);
  }
  using finish = run_list<After...>;
};

// How the part of a rule after the handover (or after the one pass) ends
// a line, where its steps only record the line's equate, change the case
// of letters and write it: then `classic_finisher` and `safe_finisher`
// write the line straight from its record, with no copy into `line_buff`
// first; a part with no steps at all has nothing to do.
using ending = rest_ending;
template <class Finish>
constexpr ending tail_of() {
  if constexpr (std::is_same_v<Finish, run_list<>>)
    return ending::nothing;
  else if constexpr (std::is_same_v<Finish, run_list<W>>)
    return ending::write;
  else if constexpr (std::is_same_v<Finish, run_list<L, W>>)
    return ending::lowered;
  else if constexpr (std::is_same_v<Finish, run_list<R, W>>)
    return ending::reserved;
  else if constexpr (std::is_same_v<Finish, run_list<E, R, W>>)
    return ending::equates_and_reserved;
  else if constexpr (std::is_same_v<Finish, run_list<E, R, F, W>>)
    return ending::both_then_first_lowered;
  else if constexpr (std::is_same_v<Finish, run_list<Q, E, R, W>>)
    return ending::equate_then_both;
  else
    return ending::by_steps;
}
// The steps of `equate_then_both` after its equate is recorded.
using after_equate = run_list<E, R, W>;

using step_fn = void (*)(step_context&);
struct rule_entry {
  step_fn prepare, prepare_after_strip, finish;
  bool starts_with_strip;
  // The one-pass form: the placement of a line (with `stripped`, as the
  // strip left it, else the strip too; with `lower`, the lowering too), and
  // the rest of the rule after it; null if none.
  // A label split off goes to `label`, which it is given empty.
  // The line placed is left where `to` says, and returned.
  std::string_view (*place)(std::string_view line, bool stripped, bool lower, std::string& label,
                            placed_in to) = nullptr;
  step_fn finish_after_place = nullptr;
  // Whether the steps lower the line before the handover already.
  bool lowers_in_steps_first = false;
  // How `finish` and `finish_after_place` end a classic line.
  ending tail = ending::by_steps, tail_after_place = ending::by_steps;
  // Both parts in one list (with `starts_with_strip`, also after the strip
  // was done already), null where the rule splits a label off; whether
  // the rule has no steps at all.
  step_fn whole = nullptr, whole_after_strip = nullptr;
  bool does_nothing = false;
};

template <class Rule>
constexpr rule_entry entry_of() {
  using prepare = typename Rule::prepare;
  using finish = typename Rule::finish;
  rule_entry e{&prepare::run, &prepare::run, &finish::run, prepare::starts_with_strip};
  e.tail = tail_of<finish>();
  if constexpr (!Rule::splits_label) {
    using whole = typename Rule::whole;
    e.whole = e.whole_after_strip = &whole::run;
    if constexpr (whole::starts_with_strip) e.whole_after_strip = &whole::run_after_strip;
    e.does_nothing = Rule::does_nothing;
  }
  if constexpr (prepare::starts_with_strip) {
    e.prepare_after_strip = &prepare::run_after_strip;
    using fused = one_pass_for<prepare, finish>;
    if constexpr (fused::fits) {
      e.place = &fused::place;
      e.finish_after_place = &fused::finish::run;
      e.lowers_in_steps_first = fused::lowers_in_steps_first;
      e.tail_after_place = tail_of<typename fused::finish>();
    }
  }
  return e;
}

template <std::size_t... type>
constexpr std::array<rule_entry, 16> entries_of(std::index_sequence<type...>) {
  return {entry_of<std::tuple_element_t<type, layout_rules>>()...};
}
constexpr std::array<rule_entry, 16> rules = entries_of(std::make_index_sequence<16>());

const rule_entry& rule_of(int classification) {
  return rules[classification >= 0 && classification < 16 ? classification : default_line];
}

}  // namespace

bool begins_with_strip(int classification) {
  return classification != written_as_read && rule_of(classification).starts_with_strip;
}

namespace {

// Sets the hint for the transforms while a piece runs its sequence.
struct plain_while_here {
  explicit plain_while_here(unsigned flags) : plain((flags & piece_plain) != 0) {
    if (plain) line_is_plain = true;
  }
  ~plain_while_here() {
    if (plain) line_is_plain = false;
  }
  const bool plain;
  plain_while_here(const plain_while_here&) = delete;
  plain_while_here& operator=(const plain_while_here&) = delete;
};

bool keeps_case(unsigned flags) { return settings().keep_case || (flags & piece_keep_case) != 0; }

// Whether a line of this rule takes its one-pass form: the classic
// layout's lines, and under the safe layout a piece that holds no kept
// text, unless the steps are wanted one by one. On such a piece every step
// of the one pass takes the classic form already (the strip leaves a comma
// of its comment as it is, `strip_and_place_classic`): the fields end at
// whitespace and the comment begins at the first ";" either way, and the lowering, where the piece keeps its case,
// is left out as the step chain leaves it out. The choice depends on the
// rule, the run and the piece's flags alone, which both parts of a line
// are given, so that they agree on it.
bool in_one_pass(const rule_entry& r, unsigned flags) {
  return r.place && !placed_step_by_step && (!settings().safe_layout || (flags & piece_plain) != 0);
}

}  // namespace

void prepare_line(int classification, std::string& label, bool stripped, unsigned flags) {
  label.clear();
  if (classification == written_as_read) return;
  plain_while_here plain(flags);
  step_context c{line_buff, label, keeps_case(flags)};
  const rule_entry& r = rule_of(classification);
  if (in_one_pass(r, flags)) {
    // A huge line keeps its steps, which rewrite it in place, and is
    // lowered here as the one pass would lower it.
    if (line_buff.size() > rewritten_in_place_from) {
      (stripped ? r.prepare_after_strip : r.prepare)(c);
      if (!c.keep_case && !r.lowers_in_steps_first) force_lower(line_buff);
      return;
    }
    r.place(line_buff, stripped, !c.keep_case, label, placed_in::line_buff);
    return;
  }
  (stripped ? r.prepare_after_strip : r.prepare)(c);
}

void prepare_line(int classification, std::string_view text, std::string& label, bool stripped, unsigned flags) {
  const rule_entry& r = rule_of(classification);
  if (classification != written_as_read && in_one_pass(r, flags) && text.size() <= rewritten_in_place_from) {
    label.clear();
    plain_while_here plain(flags);
    r.place(text, stripped, !keeps_case(flags), label, placed_in::line_buff);
    return;
  }
  line_buff.assign(text.data(), text.size());
  prepare_line(classification, label, stripped, flags);
}

std::string_view prepare_classic_line(int classification, std::string_view text, std::string& label, bool stripped) {
  const rule_entry& r = rule_of(classification);
  // The test of `in_one_pass` for the classic layout, whose lines have no
  // piece flags.
  if (classification != written_as_read && r.place && !placed_step_by_step && text.size() <= rewritten_in_place_from) {
    label.clear();
    return r.place(text, stripped, !settings().keep_case, label, placed_in::scratch);
  }
  line_buff.assign(text.data(), text.size());
  prepare_line(classification, label, stripped);
  return line_buff;
}

std::string_view prepare_safe_piece(int classification, std::string_view text, std::string& label, bool stripped,
                                    unsigned flags) {
  const rule_entry& r = rule_of(classification);
  if (classification != written_as_read && in_one_pass(r, flags) && text.size() <= rewritten_in_place_from) {
    label.clear();
    plain_while_here plain(flags);
    return r.place(text, stripped, !keeps_case(flags), label, placed_in::scratch);
  }
  line_buff.assign(text.data(), text.size());
  // Its steps read its parts once, where it holds kept text.
  parts_carried_here carried;
  prepare_line(classification, label, stripped, flags);
  return line_buff;
}

void finish_line(int classification, const std::string& label, unsigned flags) {
  if (settings().safe_layout) return safe_finisher().piece_in_line_buff(classification, label, flags);
  if (classification == written_as_read) return write_line(line_buff);
  if (!label.empty()) write_line(label);
  plain_while_here plain(flags);
  std::string unused;
  step_context c{line_buff, unused, keeps_case(flags)};
  const rule_entry& r = rule_of(classification);
  (in_one_pass(r, flags) ? r.finish_after_place : r.finish)(c);
}

namespace {

// Writes `text` as the steps of `end` (which changes at most the case of
// letters) would write it from `line_buff`, but copied once: straight into
// the output's buffer `out`, where its case is changed, with the equate
// names `equates`. False, with nothing written, where it cannot be: the
// output takes no bytes in place, the steps capitalise the line a window
// at a time (a huge line), or by its candidates (a set of words that is
// not plain); under the safe layout (`safe`, for a piece without kept
// text) also where its code holds other word ends for the safe layout's
// walk than whitespace, the separators and the commas (see
// `word_set::capitalise_plain_commas`).
template <bool safe>
[[gnu::always_inline]] inline bool write_in_output(output_state& out, const word_set& equates, std::string_view text,
                                                   ending end) {
  const std::size_t n = text.size();
  const bool capitals = end > ending::lowered;
  // The sets in the order of the steps' walk: the reserved words alone are
  // walked as the first set.
  const bool reserved_only = end == ending::reserved;
  const word_set& first = reserved_only ? resvd_words : equates;
  const word_set& second = reserved_only ? word_set::no_words : resvd_words;
  if (capitals && (n > rewritten_in_place_from || !word_set::both_plain(first, second))) return false;
  // Room for the line alone, so that the buffer is written out where
  // `output_write` would write it out (a failed write says so each time).
  char* at = output_room(out, n);
  if (!at) return false;
  copy_into_room(at, text.data(), n);
  if (end == ending::lowered) {
    // The code part ends at the first ";", inside a string too, as
    // `force_lower` ends it (a piece of the safe layout that comes here
    // holds no kept text); the room's slack takes what the lowering reads
    // past it.
    static_assert(output_room_slack >= 16);
    lower_code_with_room(at, find_byte(at, n, ';'));
  } else if (capitals) {
    // The walk reads the byte after the line as a string's terminating
    // zero: it goes in the room's slack, which the padded walk may read
    // and write over past it.
    static_assert(output_room_slack >= word_set::room_past_plain_walk);
    at[n] = 0;
    if constexpr (safe) {
      // The walk turns the line away before it changes a byte.
      if (!word_set::capitalise_plain_commas_padded(first, second, at, n)) {
        output_drop_room(out, at);
        return false;
      }
      if (end == ending::both_then_first_lowered) lower_first_field_in_room<true>(at, n);
    } else {
      word_set::capitalise_plain_padded(first, second, at, n);
      if (end == ending::both_then_first_lowered) lower_first_field_in_room<false>(at, n);
    }
  }
  output_commit(out, at, n);
  return true;
}

// How a classic line of rule `r` ends, once placed in one pass
// (`one_pass`) or after its steps: its rule's ending, but an equate line's
// by its steps, which record the equate (equate lines are few); and with
// the case kept, no step of the endings past `write` changes a letter.
ending classic_ending(const rule_entry& r, bool one_pass, bool keep_case) {
  ending end = one_pass ? r.tail_after_place : r.tail;
  if (end == ending::equate_then_both) end = ending::by_steps;
  if (keep_case && end > ending::write) end = ending::write;
  return end;
}

// True once a classic line that ends with `end` is written: it ends with
// nothing, or is copied straight into the output, where its case is
// changed. False where the rest of its steps must run from `line_buff`.
[[gnu::always_inline]] inline bool ended_in_output(output_state& out, const word_set& equates, std::string_view text,
                                                   ending end) {
  return end == ending::nothing || (end != ending::by_steps && write_in_output<false>(out, equates, text, end));
}

}  // namespace

classic_finisher::classic_finisher()
    : out_(output_now()), equates_(equates_now().equ_syms), keep_case_(settings().keep_case) {
  for (std::size_t type = 0; type < ends_.size(); ++type) {
    if (type == written_as_read) {
      ends_[type] = ending::write;
      continue;
    }
    const rule_entry& r = rule_of(static_cast<int>(type));
    // The test of `in_one_pass` for the classic layout.
    ends_[type] = classic_ending(r, r.place && !placed_step_by_step, keep_case_);
  }
}

void classic_finisher::line(int classification, std::string_view text, const std::string& label) {
  const std::size_t type = static_cast<unsigned>(classification) < ends_.size() ? classification : default_line;
  const ending end = ends_[type];
  if (classification != written_as_read && !label.empty()) write_line(label);
  if (ended_in_output(out_, equates_, text, end)) return;
  line_builder::copy_to(line_buff, text);
  if (classification == written_as_read) return write_line(line_buff);
  const rule_entry& r = rule_of(classification);
  std::string unused;
  step_context c{line_buff, unused, keep_case_};
  (r.place && !placed_step_by_step ? r.finish_after_place : r.finish)(c);
}

namespace {

// The ending of a piece under the safe layout (`written_as_read` and past
// it as the default line's rule), for each setting of /k and of
// `placed_step_by_step`, by its flags and its type: worked out once for
// every run, so that neither a run in stages nor one in one thread, which
// makes a finisher for each line, works it out again. With the case kept
// no step of these endings changes a letter (but the equate is still
// recorded); without it, a piece that holds kept text has its capitals put
// by its steps.
// Made when the program starts, not at compile time: a sanitizer's build
// does not take the test of a step's function pointer as a constant.
using piece_endings = std::array<ending, 4 * 32>;
const auto safe_endings = [] {
  std::array<std::array<piece_endings, 2>, 2> t{};
  for (int keep = 0; keep < 2; ++keep) {
    for (int step_by_step = 0; step_by_step < 2; ++step_by_step) {
      for (unsigned flags = 0; flags < 4; ++flags) {
        for (int type = 0; type < 32; ++type) {
          ending end = ending::write;
          if (type != written_as_read) {
            const rule_entry& r = rules[type < 16 ? type : default_line];
            const bool plain = (flags & piece_plain) != 0;
            end = r.place && !step_by_step && plain ? r.tail_after_place : r.tail;
            const bool kept_case = keep || (flags & piece_keep_case) != 0;
            if (end > ending::write && end != ending::equate_then_both && (kept_case || !plain))
              end = kept_case ? ending::write : ending::by_steps;
          }
          t[keep][step_by_step][flags * 32 + type] = end;
        }
      }
    }
  }
  return t;
}();

}  // namespace

safe_finisher::safe_finisher()
    : out_(output_now()),
      equates_(equates_now().equ_syms),
      ends_(safe_endings[settings().keep_case][placed_step_by_step].data()),
      keep_case_(settings().keep_case) {}

void safe_finisher::piece(int classification, std::string_view text, const std::string& label, unsigned flags) {
  finish(classification, text, label, flags);
}

void safe_finisher::piece_in_line_buff(int classification, const std::string& label, unsigned flags) {
  finish(classification, line_buff, label, flags);
}

[[gnu::always_inline]] inline void safe_finisher::finish(int classification, std::string_view text,
                                                         const std::string& label, unsigned flags) {
  const unsigned type = static_cast<unsigned>(classification) < 32 ? classification : default_line;
  const ending end = ends_[flags * 32 + type];
  if (classification != written_as_read && !label.empty()) write_line(label);
  // Nearly every piece ends by a change of case at most, straight into the
  // output: one test for those here, where the finishing stage runs this
  // for every piece, and the rest out of line, so that the loop around
  // this keeps its registers.
  if (end >= ending::write && end <= ending::both_then_first_lowered) [[likely]] {
    if (write_in_output<true>(out_, equates_, text, end)) return;
  } else if (end == ending::nothing) {
    return;
  }
  finish_rest(classification, text, flags, end);
}

void safe_finisher::finish_rest(int classification, std::string_view text, unsigned flags, ending end) {
  const bool keep_case = keep_case_ || (flags & piece_keep_case) != 0;
  step_fn rest = nullptr;
  if (end == ending::equate_then_both) {
    load_equate(text, (flags & piece_plain) != 0);
    end = keep_case ? ending::write : ending::equates_and_reserved;
    rest = &after_equate::run;
    if (write_in_output<true>(out_, equates_, text, end)) return;
  }
  if (classification == written_as_read) return output_write(text);
  // A piece of a batch is no part of `line_buff`, as `copy_to` needs.
  if (text.data() != line_buff.data()) line_builder::copy_to(line_buff, text);
  if (!rest) {
    const rule_entry& r = rule_of(classification);
    rest = in_one_pass(r, flags) ? r.finish_after_place : r.finish;
  }
  plain_while_here plain(flags);
  std::string unused;
  step_context c{line_buff, unused, keep_case};
  rest(c);
}

void process_line(int classification) {
  thread_local std::string label;
  prepare_line(classification, label, false);
  finish_line(classification, label);
}

namespace {

// Copies `text` into `line_buff`, which may hold it: a line that the reader
// put together there is placed from there, and its placement may be left
// in it. The short copy reads a block after writing the one before, which
// would read bytes it has written already where the two overlap: such a
// text is assigned, which allows that.
void copy_to_line_buff(std::string_view text) {
  const std::less<const char*> before;
  if (!before(text.data(), line_buff.data()) && !before(line_buff.data() + line_buff.size(), text.data()))
    line_buff.assign(text.data(), text.size());
  else
    line_builder::copy_to(line_buff, text);
}

}  // namespace

void process_line(int classification, std::string_view line) {
  // A huge line is rewritten where it lies in `line_buff`: a stripped copy
  // beside it would hold it two or three times over.
  if (line.size() > rewritten_in_place_from) {
    if (line.data() != line_buff.data()) line_buff.assign(line.data(), line.size());
    return process_line(classification);
  }
  thread_local std::string label;
  const rule_entry& r = rule_of(classification);
  if (in_one_pass(r, 0)) {
    // Read where it lies and placed in a scratch, and from there, as
    // `classic_finisher` does, copied once into the output and its case
    // changed there where its rest allows: a copy into `line_buff`, its
    // capitals put there by the steps and a copy into the output cost
    // more. The ending is that of `classic_finisher`.
    const bool keep_case = keeps_case(0);
    label.clear();
    const std::string_view placed = r.place(line, false, !keep_case, label, placed_in::scratch);
    if (!label.empty()) write_line(label);
    if (ended_in_output(output_now(), equates_now().equ_syms, placed, classic_ending(r, true, keep_case))) return;
    copy_to_line_buff(placed);
    step_context c{line_buff, label, keep_case};
    return r.finish_after_place(c);
  }
  const bool safe = settings().safe_layout;
  const bool strip = !safe && begins_with_strip(classification);
  if (!safe && classification != written_as_read && r.whole) {
    // Both parts of the rule in one call, not one for each through the
    // table (whose targets vary with the line type and are guessed wrong
    // for about every other such line); a rule without steps (a blank
    // line, a lone ";") copies nothing.
    if (r.does_nothing) return;
    copy_to_line_buff(strip ? strip_space_commas_tabs(line) : line);
    step_context c{line_buff, label, keeps_case(0)};
    return (strip ? r.whole_after_strip : r.whole)(c);
  }
  // Either result may be (a part of) `line_buff` itself, which assign allows.
  const std::string_view start = strip ? strip_space_commas_tabs(line) : line;
  line_buff.assign(start.data(), start.size());
  prepare_line(classification, label, strip);
  finish_line(classification, label);
}

// Apart from the common line's few tests, which so need no strings made
// ready.
[[gnu::noinline]] void detail::split_uncommon_line(std::string_view line, line_parts& parts, comment_block& block,
                                                   piece_sink& sink) {
  const std::size_t end_length = line_end_length(line);
  // Bare ";" lines are kept.
  const std::size_t first = parts.first;
  if (line[first] == ';' && detail::only_space(line.substr(first + 1))) {
    std::string kept(1, ';');
    kept.append(line.substr(line.size() - end_length));
    return sink.take(written_as_read, 0, kept);
  }
  // The label goes first, as a line of its own; the rest is a line of
  // its own in every way: it may open a COMMENT block, be a title, or be
  // a label line again.
  const std::size_t colon = first_colon(line, parts, first);
  std::string label(line.substr(first, colon + 1 - first));
  if (!settings().keep_case) {
    for (std::size_t i = first; i <= colon; ++i) {
      if (parts.in_code(i)) label[i - first] = to_lower(label[i - first]);
    }
  }
  label.append(added_line_end(line));
  // The sink may hand the label on through the line buffer, which `line`
  // may view.
  const std::string rest(line.substr(colon + 1));
  sink.take(written_as_read, 0, label);
  read_parts_to_classify(rest, parts);
  const comment_opening opening = opens_comment_block(rest, parts);
  if (opening.opens) {
    if (rest.find(opening.delimiter, opening.at + 1) == std::string::npos) block = {opening.delimiter, true};
    // A block's lines neither set nor use up a continuation.
    classify_now().continued_line_flag = 0;
    return sink.take(written_as_read, 0, rest);
  }
  split_line_safe(classify_line_safe(rest, parts, true), rest, parts, block, sink);
}

void split_line_safe(int classification, std::string_view line, line_parts& parts, comment_block& block,
                     piece_sink& sink) {
  split_line_safe_to(classification, line, parts, block, sink);
}

void process_line_safe(int classification, std::string_view line, line_parts& parts, comment_block& block) {
  // Each piece runs its whole sequence as soon as it is split off.
  struct in_turn : piece_sink {
    void take(int type, unsigned flags, std::string_view text) override {
      std::string label;
      {
        // The steps that prepare it read its parts once.
        parts_carried_here carried;
        prepare_line(type, text, label, false, flags);
      }
      finish_line(type, label, flags);
    }
  } sink;
  split_line_safe(classification, line, parts, block, sink);
}

void process_line_safe(int classification, line_parts& parts, comment_block& block) {
  process_line_safe(classification, std::string_view(line_buff), parts, block);
}

}  // namespace tabulon
