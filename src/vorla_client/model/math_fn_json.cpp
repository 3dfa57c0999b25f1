// JSON of math functions and rank options.
#include "vorla_client/model/json_support.hpp"

namespace vorla_client {
namespace {

using json::field;
using json::VariantKind;
using model_json::member;

using model_json::kIndexOf;

// The payload shapes, as write_json below writes them.
constexpr auto kKinds = model_json::variant_kinds<MathFn>([]<class A>(std::type_identity<A>) {
  // Abs, NaturalLog, Exp, Sqrt and the trigonometric functions come out as Newtype; Log, Pow and
  // Rank as Record. write_json branches on the same kIsUnary test, which keeps the shapes expected
  // on reading in step with those written.
  return model_json::kIsUnary<A> ? VariantKind::Newtype : VariantKind::Record;
});
// Names and kinds are matched by position with MathFn::Variant, so "Log" at index 3 needs the kind
// at index 3. Reordering the variant means reordering kVariantNames too.
constexpr json::EnumSpec kSpec{"MathFn", MathFn::kVariantNames, kKinds};
constexpr std::string_view kType = "MathFn";
// read_json names some alternatives and reads the rest alike: a new one
// must be placed there first.
static_assert(std::variant_size_v<MathFn::Variant> == 13);

}  // namespace

template <json::Writer W>
void write_json(W& w, RankMethod method) {
  // The names stand in enumerator order: Dense has the value 3 and takes the fourth name.
  model_json::write_unit(w, "RankMethod", kRankMethodNames, method);
}
Result<RankMethod> read_json(json::ValueRef v, json::Is<RankMethod>) {
  return json::read_unit_enum<RankMethod>(v, kRankMethodNames);
}

template <json::Writer W>
void write_json(W& w, const RankOptions& o) {
  // The member count is announced before the members, so the 2 has to change together with the
  // calls below.
  w.begin_record("RankOptions", 2);
  member(w, "method", o.method);
  member(w, "descending", o.descending);
  w.end_record();
}
Result<RankOptions> read_json(json::ValueRef v, json::Is<RankOptions>) {
  RankOptions o;
  // The fields are read straight into `o`; on an error the half-filled object is dropped and only
  // the error leaves.
  auto r = json::read_record(v, "RankOptions", field("method", o.method),
                             field("descending", o.descending));
  if (!r) return std::move(r).error();
  return o;
}

template <json::Writer W>
void write_json(W& w, const MathFn& f) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (model_json::kIsUnary<T>) {
          model_json::write_unary(w, kType, f, x.input);
        } else if constexpr (std::is_same_v<T, MathFn::Log>) {
          model_json::begin_record_variant(w, kType, f, 2);
          member(w, "input", x.input);
          member(w, "base", x.base);
          w.end_record_variant();
        } else if constexpr (std::is_same_v<T, MathFn::Pow>) {
          model_json::begin_record_variant(w, kType, f, 2);
          member(w, "input", x.input);
          member(w, "power", x.power);
          w.end_record_variant();
        } else {
          // Rank is the one alternative left for this branch. A new record alternative without
          // these members would fail to compile here rather than be written wrongly.
          model_json::begin_record_variant(w, kType, f, 3);
          member(w, "input", x.input);
          member(w, "rank_options", x.rank_options);
          // Written even when the seed is empty, which keeps the announced count of 3 true.
          member(w, "seed", x.seed);
          w.end_record_variant();
        }
      },
      f.v);
}

Result<MathFn> read_json(json::ValueRef v, json::Is<MathFn>) {
  auto variant = json::read_variant(v, kSpec);
  if (!variant) return std::move(variant).error();
  // Copied out first, since the branches below move from `variant`.
  const std::size_t index = variant->index();
  switch (index) {
    case kIndexOf<MathFn, MathFn::Log>: {
      Expression input;
      double base = 0;
      auto r = std::move(*variant).fields(field("input", input), field("base", base));
      if (!r) return std::move(r).error();
      // Moving hands the parsed subtree to the node instead of copying it.
      return MathFn{MathFn::Log{std::move(input), base}};
    }
    case kIndexOf<MathFn, MathFn::Pow>: {
      Expression input, power;
      auto r = std::move(*variant).fields(field("input", input), field("power", power));
      if (!r) return std::move(r).error();
      // Both operands have the same type, so swapping them would still compile: the order must
      // follow the declaration in Pow, input before power.
      return MathFn{MathFn::Pow{std::move(input), std::move(power)}};
    }
    case kIndexOf<MathFn, MathFn::Rank>: {
      Expression input;
      RankOptions options;
      std::optional<std::uint64_t> seed;
      auto r = std::move(*variant).fields(field("input", input), field("rank_options", options),
                                          field("seed", seed));
      if (!r) return std::move(r).error();
      return MathFn{MathFn::Rank{std::move(input), options, seed}};
    }
    // The ten unary alternatives arrive here, 13 less the three cases above.
    default:
      return model_json::read_unary<MathFn>(std::move(*variant));
  }
}


// The template bodies live in this source file, so other translation units depend on the
// instantiations made here; a new write_json overload needs its own line.
VORLA_JSON_FOR_EACH_WRITER(write_json, RankMethod);
VORLA_JSON_FOR_EACH_WRITER(write_json, const RankOptions&);
VORLA_JSON_FOR_EACH_WRITER(write_json, const MathFn&);
}  // namespace vorla_client
