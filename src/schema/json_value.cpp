/*
 * Turns a YamlNode subtree into a Value for schema checks. convert walks the tree recursively and
 * runs each child through with_stack_guard. It reads mapping pairs through pair_count, pair_key
 * and pair_value with the given MergedPairs, and turns aliases into null. Scalars are typed by
 * scalar_value unless a ScalarReadings is given. That object keeps one Reading per borrowed text,
 * so a repeated text is typed and hashed once.
 */
#include "schema/json_value.hpp"

#include <optional>

#include "decode/merge.hpp"
#include "schema/prepass.hpp"
#include "util/stack_guard.hpp"

namespace ostrevane::schema {

namespace {

// resolve_plain_scalar, except that a String borrows the node's text.
Value scalar_value(const YamlNode& node, ResolverMode mode) {
  const std::string* tag = node.read_tag();
  // The tag is viewed, not copied; it is nullopt when the node has none.
  const OptionalTag tag_view = tag ? OptionalTag(std::string_view(*tag)) : std::nullopt;
  if (node.kind() == NodeKind::Null) {
    // An empty node reads as null, unless a tag types its empty text (as
    // `!!str` with nothing after it does when the document is loaded).
    if (!tag_view) return Value::null();
    return resolve_plain_scalar(mode, std::string_view(), true, tag_view);
  }
  // Only a plain-style scalar is passed as plain; quoted or block text is passed with false.
  return resolve_plain_scalar_viewing(mode, node.text(),
                                      node.scalar_style() == ScalarStyle::Plain, tag_view);
}

Value convert(const YamlNode& node, ResolverMode mode, bool* cut_off, ScalarReadings* readings,
              const MergedPairs* merged) {
  switch (node.kind()) {
    case NodeKind::Sequence: {
      ValueList items;
      items.reserve(node.item_count());
      for (const YamlNode& item : node.items()) {
        items.push_back(
            with_stack_guard([&] { return convert(item, mode, cut_off, readings, merged); }));
      }
      return Value::sequence(std::move(items));
    }
    case NodeKind::Mapping: {
      ValuePairList pairs;
      // Count, keys and values all go through `merged`, so index i names the same pair in all
      // three calls.
      const std::size_t n = pair_count(node, merged);
      pairs.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        Value key = with_stack_guard(
            [&] { return convert(pair_key(node, i, merged), mode, cut_off, readings, merged); });
        Value value = with_stack_guard(
            [&] { return convert(pair_value(node, i, merged), mode, cut_off, readings, merged); });
        pairs.emplace_back(std::move(key), std::move(value));
      }
      return Value::mapping(std::move(pairs));
    }
    case NodeKind::Alias:
      // An alias always yields null; cut_off is only ever raised here, never cleared.
      if (cut_off != nullptr && is_cut_off(node)) *cut_off = true;
      return Value::null();
    case NodeKind::Null:
    case NodeKind::Scalar:
      return readings != nullptr ? readings->value(node) : scalar_value(node, mode);
  }
  return Value::null();
}

}  // namespace

ScalarReadings::Reading* ScalarReadings::kept(const YamlNode& node) {
  bool fresh = false;
  Reading* reading = by_text_.find(node, fresh);
  // Only a fresh reading is typed; later nodes with the same text reuse its stored value.
  if (fresh) reading->value = scalar_value(node, mode_);
  return reading;
}

Value ScalarReadings::value(const YamlNode& node) {
  // Each caller gets a clone, so the kept value stays available for later reads.
  if (Reading* reading = kept(node)) return reading->value.clone();
  return scalar_value(node, mode_);
}

std::uint64_t ScalarReadings::hash(const YamlNode& node, Hashed& h) {
  Reading* reading = kept(node);
  if (reading == nullptr) {
    const Value v = scalar_value(node, mode_);
    hash_scalar(v, h);
    return text_units(v);
  }
  // A text hashed before reports no units: three aliases of one long scalar report its units once,
  // then 0 and 0.
  if (reading->hashed) {
    h = reading->hash;
    return 0;
  }
  hash_scalar(reading->value, reading->hash);
  reading->hashed = true;
  h = reading->hash;
  return text_units(reading->value);
}

Value node_to_shallow_value(const YamlNode& node, ResolverMode mode) {
  switch (node.kind()) {
    case NodeKind::Sequence:
      return Value::sequence();
    case NodeKind::Mapping:
      return Value::mapping();
    case NodeKind::Alias:
      return Value::null();
    case NodeKind::Scalar:
    case NodeKind::Null:
      return scalar_value(node, mode);
  }
  return Value::null();
}

Value node_to_json_value_guarded(const YamlNode& node, ResolverMode mode, bool* cut_off,
                                 ScalarReadings* readings, const MergedPairs* merged) {
  return with_stack_guard([&] { return convert(node, mode, cut_off, readings, merged); });
}

std::string node_key_string(const YamlNode& key, ResolverMode mode, const MergedPairs* merged) {
  std::string out;
  // No readings and no cut_off here: each call converts the key afresh.
  merged_key_string(out, node_to_json_value_guarded(key, mode, nullptr, nullptr, merged));
  return out;
}

}  // namespace ostrevane::schema
