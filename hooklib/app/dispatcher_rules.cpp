/*
 * Pure functions over a window's caption record and its matched rule. Callers keep one CaptionData
 * per window and pass in the current tick count. MayReadCaption limits bursts of caption reads,
 * TakeNewCaption counts the changes that still lead to re-matching, and DecideCaptionRule and
 * DecideRecheck turn rule facts into flags or an action.
 */
#include "hooklib/app/dispatcher_rules.h"

#include "common/value_list.h"

namespace vm::hooklib {

bool MayReadCaption(CaptionData& data, std::uint32_t now) noexcept {
  // Tick counts wrap: the distance either way is what counts.
  const std::uint32_t forward = now - data.last_check_time;
  // E.g. last 0xFFFFFFF0, now 0x10: forward is 0x20, so 32 ms. When last lies ahead of now,
  // forward exceeds 0x80000000 and its negation gives the backward distance.
  const std::uint32_t distance = forward > 0x80000000u ? 0u - forward : forward;
  // A read 50 ms or more after the previous one starts a fresh burst. Otherwise 10 more reads are
  // allowed, and each read moves last_check_time, so a steady stream keeps the burst open.
  if (distance >= kCaptionBurstMs) {
    data.last_check_time = now;
    data.change_try_count = 0;
    return true;
  }
  if (data.change_try_count >= kCaptionBurstReads) return false;
  ++data.change_try_count;
  data.last_check_time = now;
  return true;
}

bool TakeNewCaption(CaptionData& data, std::wstring_view caption, bool always) {
  if (caption.empty() || caption == data.current_caption) return false;
  data.current_caption.assign(caption);
  // change_count stops at kCaptionRematches: the first three changes return true (counts 1, 2, 3),
  // and from the fourth on only `always` re-matches.
  if (data.change_count < kCaptionRematches) ++data.change_count;
  return data.change_count < kCaptionRematches || always;
}

std::string CaptionRuleName(const RuleInfo& rule) {
  if (rule.rule_type == RuleType::Exclusion || !rule.enabled) return {};
  return rule.name.value_or(std::string());
}

CaptionRuleDecision DecideCaptionRule(std::string_view next, std::string_view current) {
  CaptionRuleDecision d;
  if (next == current) {
    d.stop = true;
    return d;
  }
  if (!current.empty() && current != kDefaultRuleName) {
    // A caption never takes a window back from its specific rule to the
    // default one; a switch to another specific rule is the last.
    if (next == kDefaultRuleName) {
      d.stop = true;
      return d;
    }
    if (!next.empty()) d.no_more_checks = true;
  }
  if (next.empty()) d.stop = true;  // nothing to switch to
  return d;
}

RecheckAction DecideRecheck(bool had, std::uint32_t stored_crc, const RuleInfo& now, bool force) {
  if (had && now.params_crc == stored_crc && !force) return RecheckAction::Nothing;
  // A rule counts as present when it has a parameter checksum or is an enabled exclusion; a window
  // that had one with an unchanged checksum is left alone unless forced.
  const bool has_rule =
      now.params_crc != 0 || (now.enabled && now.rule_type == RuleType::Exclusion);
  if (had && !has_rule) return RecheckAction::Withdraw;
  if (had && has_rule) return RecheckAction::Rematch;
  if (!had && has_rule) return RecheckAction::Check;
  return RecheckAction::Nothing;
}

std::string PackRuleReport(const WindowInfo& info, const RuleInfo& rule) {
  ValueListWriter w;
  w.AddInt64Low(info.wnd);
  w.AddBytes(info.file_name);
  w.AddBytes(info.window_class);
  w.AddBytes(info.window_caption);
  w.AddBytes(rule.name.value_or(std::string()));
  w.AddUInt(static_cast<std::uint32_t>(rule.rule_type));
  return w.Take();
}

}  // namespace vm::hooklib
