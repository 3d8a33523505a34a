/*
 * Turns the rules text into builder input and, through BuildTableFromRules, into a published
 * table. Reader::Run cuts the text into lines, and Line dispatches each one by its first word.
 * Rule lines collect in a pending group_, which moves into content_.nodes only when FlushGroup
 * runs: on a group or explorer line, and once at the end. Run also puts the built-in Explorer rule
 * first if no explorer line placed it. A failing line only adds an error, so the lines after it
 * still apply.
 */
#include "common/rules_file.h"

#include <optional>
#include <stdexcept>

#include "common/boundary.h"

namespace vm::rules {

namespace {

// Each byte becomes two upper-case hex digits, high nibble first, so any byte value is allowed;
// "Ab" (0x41 0x62) gives "4162".
std::string Hex(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 2);
  for (unsigned char c : text) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Only a-z changes; bytes above ASCII stay as they are. This is the caser used when the caller
// passes none.
void AsciiUpper(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

struct Word {
  std::string key;  // text before the first "=" outside quotes, or the whole word
  std::string value;
  bool has_value = false;
};

// Splits a line into words; nullopt with `reason` set for an unterminated quote.
std::optional<std::vector<Word>> SplitWords(std::string_view line, std::string& reason) {
  // A quote may open anywhere in a word and only adds characters to the current part, so blanks
  // and "=" inside quotes neither end the word nor split key from value.
  std::vector<Word> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    Word w;
    std::string* out = &w.key;
    while (i < line.size() && !IsBlank(line[i])) {
      const char c = line[i];
      if (c == '"') {
        ++i;
        bool closed = false;
        while (i < line.size()) {
          if (line[i] == '"') {
            // A doubled quote inside quotes yields one literal quote: caption="a ""b""" gives the
            // value a "b".
            if (i + 1 < line.size() && line[i + 1] == '"') {
              out->push_back('"');
              i += 2;
              continue;
            }
            closed = true;
            ++i;
            break;
          }
          out->push_back(line[i++]);
        }
        if (!closed) {
          reason = "unterminated quote";
          return std::nullopt;
        }
        // The word goes on after the closing quote, so caption="x"y gives the value xy.
        continue;
      }
      // Only the first unquoted "=" splits a word; any later ones stay in the value, so raw=\a=b
      // gives key raw and value \a=b.
      if (c == '=' && !w.has_value) {
        w.has_value = true;
        out = &w.value;
        ++i;
        continue;
      }
      out->push_back(c);
      ++i;
    }
    words.push_back(std::move(w));
  }
  return words;
}

// Single use: Run moves content_ out, so each Reader reads exactly one text.
class Reader {
 public:
  Reader(std::u16string_view container, bool tabs_on, UpperCaser upper_case)
      : container_(container),
        tabs_on_(tabs_on),
        upper_case_(upper_case != nullptr ? upper_case : &AsciiUpper) {}

  RulesFileContent Run(std::string_view text) {
    // Editors that save UTF-8 put a byte-order mark first.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::size_t number = 0;
    std::size_t start = 0;
    // The loop test with "<=" plus the break when end reaches the size also reads a last line that
    // has no newline. An empty text is one empty line, numbered 1.
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      // Stripping one trailing CR lets CR LF files give the same lines as LF files.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      ++number;
      std::string reason;
      if (!Line(line, reason)) content_.errors.push_back({number, std::move(reason)});
      if (end == text.size()) break;
      start = end + 1;
    }
    // Without this final flush the rules after the last group line would be lost.
    FlushGroup();
    if (!explorer_placed_) {
      ExplorerRule rule = BuiltInExplorerRule(container_);
      rule.enabled = tabs_on_;
      // Inserted in front so that the Explorer rule comes before all groups.
      content_.nodes.insert(content_.nodes.begin(), std::move(rule));
    }
    return std::move(content_);
  }

 private:
  bool Line(std::string_view line, std::string& reason) {
    std::size_t first = 0;
    while (first < line.size() && IsBlank(line[first])) ++first;
    // Blank and comment lines succeed without producing a node.
    if (first == line.size() || line[first] == '#') return true;
    if (line.find('\0') != std::string_view::npos) {
      reason = "the line holds a zero byte";
      return false;
    }
    auto words = SplitWords(line, reason);
    if (!words) return false;
    // A line that gets this far has a non-blank character, so SplitWords returned at least one
    // word.
    const Word& kind = words->front();
    // A first word such as "group=x" is rejected rather than taken as a kind.
    if (kind.has_value) {
      reason = "a line starts with group, explorer, specific, default, exclude or tabs";
      return false;
    }
    if (kind.key == "group") return GroupLine(*words, reason);
    if (kind.key == "explorer") return ExplorerLine(*words, reason);
    if (kind.key == "specific") return RuleLine(NodeKind::SpecificRule, *words, reason);
    if (kind.key == "default") return RuleLine(NodeKind::DefaultRule, *words, reason);
    if (kind.key == "exclude") return RuleLine(NodeKind::ExclusionRule, *words, reason);
    if (kind.key == "tabs") return RuleLine(NodeKind::SpecificRule, *words, reason, true);
    reason = "unknown line kind '" + kind.key + "'";
    return false;
  }

  bool GroupLine(const std::vector<Word>& words, std::string& reason) {
    Group group;
    for (std::size_t i = 1; i < words.size(); ++i) {
      const Word& w = words[i];
      if (w.has_value && w.key == "suffix") {
        group.suffix = w.value;
      } else if (w.has_value && w.key == "skin") {
        group.skin = w.value;
      } else {
        reason = "unknown group setting '" + w.key + "'";
        return false;
      }
    }
    // The previous group is closed first. A group line followed by no rules produces nothing,
    // because FlushGroup drops empty groups.
    FlushGroup();
    group_ = std::move(group);
    return true;
  }

  bool ExplorerLine(const std::vector<Word>& words, std::string& reason) {
    if (explorer_placed_) {
      reason = "the built-in Explorer rule is already placed";
      return false;
    }
    bool enabled = true;
    if (words.size() > 2 ||
        (words.size() == 2 &&
         (words[1].has_value || (words[1].key != "on" && words[1].key != "off")))) {
      reason = "explorer takes on or off";
      return false;
    }
    if (words.size() == 2) enabled = words[1].key == "on";
    // Flushing first puts the Explorer rule after the rules above it in the file.
    FlushGroup();
    ExplorerRule rule = BuiltInExplorerRule(container_);
    // The rule is on only when both the line and tabs_on_ say so.
    rule.enabled = enabled && tabs_on_;
    content_.nodes.push_back(std::move(rule));
    explorer_placed_ = true;
    return true;
  }

  bool RuleLine(NodeKind kind, const std::vector<Word>& words, std::string& reason,
                bool tabs = false) {
    // The name must be a plain, non-empty word; "specific x=y" is rejected.
    if (words.size() < 2 || words[1].has_value || words[1].key.empty()) {
      reason = "a rule needs a name after its kind";
      return false;
    }
    Rule rule;
    rule.kind = kind;
    rule.name = words[1].key;
    bool enabled = true;
    std::string extra;
    for (std::size_t i = 2; i < words.size(); ++i) {
      const Word& w = words[i];
      if (!w.has_value) {
        reason = "'" + w.key + "' is not key=value";
        return false;
      }
      std::optional<Criterion> criterion;
      if (w.key == "class") {
        criterion = Criterion{NodeKind::ClassCriterion, w.value, CaptionMode::Part};
      } else if (w.key == "file") {
        criterion = Criterion{NodeKind::FileCriterion, w.value, CaptionMode::Part};
        // Only file patterns go through the upper-caser; class and caption patterns keep their
        // case.
        upper_case_(criterion->pattern);
      } else if (w.key == "caption") {
        criterion = Criterion{NodeKind::CaptionCriterion, w.value, CaptionMode::Whole};
      } else if (w.key == "caption*") {
        criterion = Criterion{NodeKind::CaptionCriterion, w.value, CaptionMode::Part};
      } else if (w.key == "caption~") {
        criterion = Criterion{NodeKind::CaptionCriterion, w.value, CaptionMode::Regex};
      } else if (w.key == "enabled") {
        if (w.value != "0" && w.value != "1") {
          reason = "enabled is 0 or 1";
          return false;
        }
        enabled = w.value == "1";
      } else if (w.key == "icon") {
        rule.special_icon = w.value;
      } else if (w.key.starts_with("param:")) {
        const std::string name = w.key.substr(6);
        // These characters delimit the parameter text, so they are refused in a name. The value is
        // hex, so it may hold anything: param:Color=red adds \Color=726564.
        if (name.empty() || name.find_first_of("\\={}") != std::string::npos) {
          reason = "bad parameter name '" + name + "'";
          return false;
        }
        extra += "\\" + name + "=" + Hex(w.value);
      } else if (w.key == "raw") {
        // raw=a=b appends \a=b, while raw=\x appends \x unchanged.
        if (!w.value.empty() && w.value.front() != '\\') extra += "\\";
        extra += w.value;
      } else {
        reason = "unknown key '" + w.key + "'";
        return false;
      }
      if (criterion) {
        // Only criteria are checked for emptiness; enabled, icon, param: and raw keys never set
        // criterion.
        if (criterion->pattern.empty()) {
          reason = "an empty pattern never holds ('" + w.key + "')";
          return false;
        }
        rule.criteria.push_back(std::move(*criterion));
      }
    }
    // Only a default rule may lack criteria, and it then matches every window.
    if (kind != NodeKind::DefaultRule && rule.criteria.empty()) {
      reason = tabs ? "a tabs rule needs at least one criterion"
                    : "a specific or exclusion rule needs at least one criterion";
      return false;
    }
    if (tabs) {
      // The Explorer-process criterion comes after the user's criteria. It is appended after the
      // emptiness check, so a tabs rule still needs one criterion of its own.
      rule.criteria.push_back(
          Criterion{NodeKind::FileCriterion, kExplorerProcessPattern, CaptionMode::Part});
      if (!tabs_on_) enabled = false;
    }
    // The order is Enabled, the hex name, the tab actions (tabs rules with tabs on only), then the
    // options in line order. For example, name "Ab" gives "\Enabled=31\window_rule_name=4162".
    rule.params = std::string("\\Enabled=") + (enabled ? "31" : "30") +
                  "\\window_rule_name=" + Hex(*rule.name);
    if (tabs && tabs_on_) rule.params += TabActionsParams(container_);
    rule.params += extra;
    // Rules before the first group line get an implicit group with no suffix or skin.
    if (!group_) group_ = Group{};
    group_->rules.push_back(std::move(rule));
    return true;
  }

  void FlushGroup() {
    if (group_ && !group_->rules.empty()) content_.nodes.push_back(std::move(*group_));
    group_.reset();
  }
  std::u16string_view container_;
  bool tabs_on_;
  UpperCaser upper_case_;
  RulesFileContent content_;
  std::optional<Group> group_;
  bool explorer_placed_ = false;
};

}  // namespace

RulesFileContent ReadRulesFile(std::string_view text, std::u16string_view container_command_line,
                               bool tabs_on, UpperCaser upper_case) {
  return Reader(container_command_line, tabs_on, upper_case).Run(text);
}

RulesFileTable BuildTableFromRules(std::string_view text,
                                   std::u16string_view container_command_line,
                                   UpperCaser upper_case) {
  RulesFileTable out;
  // The outer catch takes any exception from reading or building, such as an allocation failure;
  // it returns the errors with no bytes at all.
  try {
    RulesFileContent content = ReadRulesFile(text, container_command_line, true, upper_case);
    out.errors = std::move(content.errors);
    try {
      out.bytes = BuildRuleTable(content.nodes);
      return out;
    } catch (const std::length_error&) {
      out.errors.push_back({0, "the rules make a table too large to publish"});
    }
    out.bytes = BuildRuleTable({BuiltInExplorerRule(container_command_line)});
  } catch (...) {
    LogCaught("BuildTableFromRules");
    out.errors.push_back({0, "out of memory while reading the rules"});
    out.bytes.clear();
  }
  return out;
}

}  // namespace vm::rules
