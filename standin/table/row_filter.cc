/*
 * Turns a serialized filter message into a tree of nodes and runs rows through it. Decoding
 * matches each message's id against a table of decoders, which fill in the node and recurse for
 * lists. Evaluation walks the same tree, answers whether the row passes and fills one verdict per
 * cell, which lists combine from those of their children. Page filters count the rows they pass,
 * so evaluating changes the tree, and both the order of a list's children and the number of
 * evaluations matter. Saving writes those counts back into the wire form, from which a later
 * decode resumes.
 */
#include "standin/table/row_filter.h"

#include <algorithm>
#include <optional>
#include <regex>
#include <utility>

#include "base/arena.h"
#include "proto/dbfilters.pb.h"
#include "rowfmt/doc/doc_value.h"
#include "rowfmt/doc/document.h"
#include "rowfmt/doc/document_parser.h"

namespace vorn::standin::table {
namespace {

// The type ids of the filters and comparators that are evaluated.
constexpr std::string_view kFilterList = "a42ebf64";
constexpr std::string_view kPrefixFilter = "e560ec58";
constexpr std::string_view kRowFilter = "469dbd04";
constexpr std::string_view kValueFilter = "ac0ecadb";
constexpr std::string_view kPageFilter = "36affe15";
constexpr std::string_view kKeyOnlyFilter = "be2b7415";
constexpr std::string_view kFirstKeyOnlyFilter = "f1482e61";
constexpr std::string_view kConditionFilter = "8cbdcd12";
constexpr std::string_view kBinaryComparator = "05f39865";
constexpr std::string_view kNullComparator = "8543f5eb";
constexpr std::string_view kDocumentValueComparator = "45a94888";
constexpr std::string_view kRegexComparator = "e2d7ba40";

// The field of the one-field document that a document value comparator carries.
constexpr std::string_view kComparedField = "X";

// Deeper trees are refused rather than walked.
constexpr int kMostDepth = 100;

// kPass is what a node stays when no decoder knows its id, and kOther what it stays when its
// comparator is not known.
enum class Kind { kPass, kList, kPrefix, kRow, kValue, kPage, kKeyOnly, kFirstKeyOnly, kCondition };
enum class Against { kOther, kBytes, kNull, kDocumentValue, kRegex };

// Applies an operator to a three-way order, negative, zero or positive: LESS holds for -1,
// NOT_EQUAL for -1 and 1. NO_OP and unknown operators never hold.
bool Holds(int op, int order) {
  switch (op) {
    case fs::LESS:
      return order < 0;
    case fs::LESS_OR_EQUAL:
      return order <= 0;
    case fs::EQUAL:
      return order == 0;
    case fs::NOT_EQUAL:
      return order != 0;
    case fs::GREATER_OR_EQUAL:
      return order >= 0;
    case fs::GREATER:
      return order > 0;
    default:
      return false;
  }
}

// Compares byte by byte as unsigned characters, and a proper prefix sorts first: "ab" against
// "abc" gives -1.
int Order(std::string_view left, std::string_view right) {
  const int order = left.compare(right);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

template <typename Message>
fs::Result<Message> Parse(const std::string& bytes) {
  Message message;
  if (!message.ParseFromString(bytes)) return fs::Status(EINVAL);
  return message;
}

}  // namespace

struct RowFilter::Node {
  Kind kind = Kind::kPass;
  fs::FilterMsg wire;  // As it came, for saving the state of the nodes that have none.

  bool all = true;  // A list: every child must pass, or one.
  std::vector<std::unique_ptr<Node>> children;

  // It also keeps the serialized document of a document value comparator, which is decoded from
  // this copy.
  std::string bytes;  // The prefix, or a comparator's operand.
  int op = fs::NO_OP;
  Against against = Against::kOther;

  int64_t page_size = 0;
  int64_t passed = 0;  // Rows that a page filter let through.
  bool length_as_value = false;

  // The condition filter: the field and the value that it is compared with.
  int32_t family = 0;
  std::string path;
  // Holds the decoded document that `operand` is taken from, so it has to live as long as the
  // node.
  std::unique_ptr<fs::Arena> arena;
  std::optional<fs::DocValue> operand;
  // Set whenever `against` is kRegex; Compare dereferences it without a further check.
  std::optional<std::regex> pattern;  // Of the regular-expression comparator.

  bool Evaluate(const FilterRow& row, std::vector<CellVerdict>& verdicts);
  bool Exhausted() const;
  bool HasState() const;
  void Save(fs::FilterMsg* out) const;

 private:
  // A value that is there, compared with the operand; the null comparator finds every value.
  bool Compare(std::string_view value) const {
    // What is not tested in this method, kOther and kDocumentValue, ends in true, so a row or
    // value filter with such a comparator lets everything through.
    if (against == Against::kBytes) return Holds(op, Order(value, bytes));
    // A present value counts as greater than null, so NOT_EQUAL, GREATER and GREATER_OR_EQUAL hold
    // and the other operators do not.
    if (against == Against::kNull) return Holds(op, 1);
    // A match anywhere in the value counts as equal; anchors bind it to the whole value.
    if (against == Against::kRegex) {
      // There is no real order here: a match gives 0 and a miss 1. Pattern "b" against "abc"
      // passes EQUAL and fails NOT_EQUAL, while GREATER behaves like NOT_EQUAL.
      return Holds(op, std::regex_search(value.begin(), value.end(), *pattern) ? 0 : 1);
    }
    return true;
  }
  bool EvaluateList(const FilterRow& row, std::vector<CellVerdict>& verdicts);
  bool EvaluateCondition(const FilterRow& row) const;
};

namespace {

// Fills in the operator and operand. An unknown comparator is no error: `against` stays kOther,
// and the evaluation then lets rows pass.
fs::Status DecodeComparator(const fs::FilterComparatorProto& compare, RowFilter::Node& node) {
  node.op = compare.compareop();
  const fs::ComparatorProto& comparator = compare.comparator();
  const std::string& bytes = comparator.serializedcomparator();
  if (comparator.name() == kBinaryComparator) {
    VORN_ASSIGN(const auto binary, Parse<fs::BinaryComparatorProto>(bytes));
    node.bytes = binary.comparable();
    node.against = Against::kBytes;
  } else if (comparator.name() == kNullComparator) {
    node.against = Against::kNull;
  } else if (comparator.name() == kRegexComparator) {
    VORN_ASSIGN(const auto regex, Parse<fs::RegexStringComparatorProto>(bytes));
    try {
      // Compiled once here rather than for each row. A malformed pattern throws, which becomes
      // EINVAL for the whole tree.
      node.pattern.emplace(regex.pattern(), std::regex::ECMAScript);
    } catch (const std::regex_error&) {
      return fs::Status(EINVAL);
    }
    node.against = Against::kRegex;
  } else if (comparator.name() == kDocumentValueComparator) {
    VORN_ASSIGN(const auto binary, Parse<fs::BinaryComparatorProto>(bytes));
    // Copied into the node before decoding, because `binary` ends with this block while the node's
    // buffer stays.
    node.bytes = binary.comparable();
    node.arena = std::make_unique<fs::Arena>();
    const fs::Result<fs::Document*> document = fs::DecodeJsonDocFromBuffer(*node.arena, node.bytes);
    if (!document.ok()) return fs::Status(EINVAL);
    const fs::DocValue* value = (*document)->getValue(kComparedField);
    if (value == nullptr) return fs::Status(EINVAL);
    node.operand = *value;
    node.against = Against::kDocumentValue;
  }
  return fs::Status::Ok();
}

// Declared ahead because lists and nodes decode each other.
fs::Result<std::unique_ptr<RowFilter::Node>> DecodeNode(const fs::FilterMsg& message, int depth);

// Fills a node from the message of its kind.
using Decoder = fs::Status (*)(const std::string& state, RowFilter::Node& node, int depth);

fs::Status DecodeList(const std::string& state, RowFilter::Node& node, int depth) {
  VORN_ASSIGN(const auto list, Parse<fs::FilterListProto>(state));
  node.kind = Kind::kList;
  // Every operator other than MUST_PASS_ONE makes a list of all.
  node.all = list.operator_() != fs::FilterListProto::MUST_PASS_ONE;
  for (const fs::FilterMsg& child : list.filters()) {
    // A child that fails to decode fails the whole tree. Children keep the order of the message,
    // on which Save relies when it writes them back by index.
    VORN_ASSIGN(auto decoded, DecodeNode(child, depth + 1));
    node.children.push_back(std::move(decoded));
  }
  return fs::Status::Ok();
}

template <typename Message, Kind kKind>
fs::Status DecodeCompare(const std::string& state, RowFilter::Node& node, int /*depth*/) {
  VORN_ASSIGN(const auto filter, Parse<Message>(state));
  node.kind = kKind;
  return DecodeComparator(filter.filtercomparator(), node);
}

const std::pair<std::string_view, Decoder> kDecoders[] = {
    {kFilterList, DecodeList},
    {kRowFilter, DecodeCompare<fs::RowFilterProto, Kind::kRow>},
    {kValueFilter, DecodeCompare<fs::ValueFilterProto, Kind::kValue>},
    {kPrefixFilter,
     [](const std::string& state, RowFilter::Node& node, int) -> fs::Status {
       VORN_ASSIGN(const auto prefix, Parse<fs::PrefixFilterProto>(state));
       node.kind = Kind::kPrefix;
       node.bytes = prefix.prefix();
       return fs::Status::Ok();
     }},
    {kPageFilter,
     [](const std::string& state, RowFilter::Node& node, int) -> fs::Status {
       VORN_ASSIGN(const auto page, Parse<fs::PageFilterProto>(state));
       node.kind = Kind::kPage;
       node.page_size = page.pagesize();
       // Takes up the count of an earlier fetch: with a page size of 10 and a stored count of 7,
       // three more rows pass.
       node.passed = page.option2();
       return fs::Status::Ok();
     }},
    {kKeyOnlyFilter,
     [](const std::string& state, RowFilter::Node& node, int) -> fs::Status {
       VORN_ASSIGN(const auto key_only, Parse<fs::KeyOnlyFilterProto>(state));
       node.kind = Kind::kKeyOnly;
       node.length_as_value = key_only.lenasval();
       return fs::Status::Ok();
     }},
    {kFirstKeyOnlyFilter,
     [](const std::string& state, RowFilter::Node& node, int) -> fs::Status {
       // The message is parsed only to refuse a malformed one; nothing of it is kept.
       VORN_TRY(Parse<fs::FirstKeyOnlyFilterProto>(state).status());
       node.kind = Kind::kFirstKeyOnly;
       return fs::Status::Ok();
     }},
    {kConditionFilter,
     [](const std::string& state, RowFilter::Node& node, int) -> fs::Status {
       VORN_ASSIGN(const auto condition, Parse<fs::ConditionFilterProto>(state));
       node.kind = Kind::kCondition;
       node.family = condition.familyid();
       node.path = condition.fieldpath();
       return DecodeComparator(condition.filtercomparator(), node);
     }},
};

fs::Result<std::unique_ptr<RowFilter::Node>> DecodeNode(const fs::FilterMsg& message, int depth) {
  // The root has depth 0, so a node at depth 100 is accepted and one at 101 is refused. This also
  // bounds the recursion of evaluating and saving, which walk the same tree.
  if (depth > kMostDepth) return fs::Status(EINVAL);
  auto node = std::make_unique<RowFilter::Node>();
  node->wire = message;
  // The ids differ, so at most one decoder runs. With none, the node stays kPass.
  for (const auto& [id, decode] : kDecoders) {
    if (message.id() == id) VORN_TRY(decode(message.serializedstate(), *node, depth));
  }
  return node;
}

}  // namespace

bool RowFilter::Node::Evaluate(const FilterRow& row, std::vector<CellVerdict>& verdicts) {
  // Resets what an earlier row left in the vector; every cell starts out kept and unchanged.
  verdicts.assign(row.cells.size(), CellVerdict{});
  switch (kind) {
    case Kind::kPass:
      return true;
    case Kind::kList:
      return EvaluateList(row, verdicts);
    case Kind::kPrefix:
      return row.key.starts_with(bytes);
    case Kind::kRow:
      // A missing row is equal to null, so EQUAL passes it, and an existing row goes on to
      // Compare, where NOT_EQUAL passes it.
      if (against == Against::kNull && !row.exists) return Holds(op, 0);
      return Compare(row.key);
    case Kind::kValue: {
      // Without cells there is nothing to compare, and the row passes.
      if (row.cells.empty()) return true;
      bool any = false;
      for (size_t i = 0; i < row.cells.size(); ++i) {
        verdicts[i].keep = Compare(row.cells[i].value);
        any = any || verdicts[i].keep;
      }
      // One kept cell is enough. With EQUAL "c", the cells "a" and "c" get the verdicts drop and
      // keep, and the row passes.
      return any;
    }
    case Kind::kPage:
      // Each evaluation that passes uses up one place, even if another filter of the tree then
      // refuses the row. With a page size of 2, the third row is refused and the count stays at 2.
      if (passed >= page_size) return false;
      ++passed;
      return true;
    case Kind::kKeyOnly:
      for (CellVerdict& verdict : verdicts) {
        verdict.key_only = true;
        verdict.length_as_value = length_as_value;
      }
      return true;
    case Kind::kFirstKeyOnly:
      // Starts at 1 to leave the first cell kept; a row of one cell or none is unaffected.
      for (size_t i = 1; i < verdicts.size(); ++i) verdicts[i].keep = false;
      return true;
    case Kind::kCondition:
      return EvaluateCondition(row);
  }
  return true;
}

// A cell is kept by a list of all when every child keeps it, by a list of one when a child that
// passed the row keeps it; either way it is changed as the children that keep it say.
bool RowFilter::Node::EvaluateList(const FilterRow& row, std::vector<CellVerdict>& verdicts) {
  if (children.empty()) return true;
  // The neutral start for the combination below: true for a list of all, which can only drop
  // cells, and false for a list of one, which can only add them.
  for (CellVerdict& verdict : verdicts) verdict.keep = all;
  std::vector<CellVerdict> child_verdicts;
  bool any = false;
  for (const std::unique_ptr<Node>& child : children) {
    const bool passed_row = child->Evaluate(row, child_verdicts);
    // Later children are not evaluated for this row, so a page filter placed after a prefix filter
    // counts only rows with that prefix. In a list of one every child is evaluated, and its page
    // filters count even after another child has passed.
    if (all && !passed_row) return false;
    if (!passed_row) continue;
    any = true;
    for (size_t i = 0; i < verdicts.size(); ++i) {
      const CellVerdict& theirs = child_verdicts[i];
      verdicts[i].keep = all ? verdicts[i].keep && theirs.keep : verdicts[i].keep || theirs.keep;
      if (theirs.keep) {
        verdicts[i].key_only = verdicts[i].key_only || theirs.key_only;
        verdicts[i].length_as_value = verdicts[i].length_as_value || theirs.length_as_value;
      }
    }
  }
  if (!all && !any) return false;
  // Children may each pass the row and still agree on no cell. In a list of all, if one child
  // keeps only the first cell and another only the second, the row is refused.
  return row.cells.empty() || std::ranges::any_of(verdicts, &CellVerdict::keep);
}

bool RowFilter::Node::EvaluateCondition(const FilterRow& row) const {
  // An unknown comparator lets the row pass; a known one of another sort never matches a document.
  if (against != Against::kDocumentValue) return against == Against::kOther;
  for (const auto& [cfid, bytes] : row.documents) {
    if (cfid != family) continue;
    fs::Arena scratch;
    const fs::Result<fs::Document*> document = fs::DecodeJsonDocFromBuffer(scratch, bytes);
    if (!document.ok()) return false;
    const fs::DocValue* value = (*document)->getValue(path);
    // A missing field or a value of a type that cannot be compared fails under every operator,
    // NOT_EQUAL included. The same goes for a document that does not decode and for a row without
    // the family.
    if (value == nullptr || !value->IsComparableTo(*operand)) return false;
    return Holds(op, value->CompareTo(*operand));
  }
  return false;
}

bool RowFilter::Node::Exhausted() const {
  switch (kind) {
    case Kind::kPage:
      return passed >= page_size;
    case Kind::kList:
      // An empty list passes every row. It needs its own answer because all_of over no children
      // would be true.
      if (children.empty()) return false;
      // One full page ends a list of all, but a list of one goes on while any child can still pass
      // rows: a full page beside a prefix filter is not exhausted.
      return all ? std::ranges::any_of(children, &Node::Exhausted)
                 : std::ranges::all_of(children, &Node::Exhausted);
    default:
      return false;
  }
}

bool RowFilter::Node::HasState() const {
  // Only lists have children, so for other kinds the second test is false.
  return kind == Kind::kPage || std::ranges::any_of(children, &Node::HasState);
}

void RowFilter::Node::Save(fs::FilterMsg* out) const {
  *out = wire;
  if (kind == Kind::kPage) {
    fs::PageFilterProto page;
    // Parsed again from the original state so that its other fields are kept and only the count is
    // replaced. The same bytes already parsed when the node was decoded.
    page.ParseFromString(wire.serializedstate());
    page.set_option2(passed);
    out->set_serializedstate(page.SerializeAsString());
  } else if (kind == Kind::kList && HasState()) {
    fs::FilterListProto list;
    list.ParseFromString(wire.serializedstate());
    // The children were decoded from this same message in order, so index i names the same filter
    // in both. A list without counts skips this and keeps its original bytes.
    for (size_t i = 0; i < children.size(); ++i) children[i]->Save(list.mutable_filters(int(i)));
    out->set_serializedstate(list.SerializeAsString());
  }
}

fs::Result<RowFilter> RowFilter::Decode(const fs::FilterMsg& message) {
  VORN_ASSIGN(auto root, DecodeNode(message, 0));
  return RowFilter(std::move(root));
}

RowFilter::RowFilter(std::unique_ptr<Node> root) : root_(std::move(root)) {}
// The moves and the destructor are defaulted here, where Node is complete, because the header only
// declares it and unique_ptr needs the full type to delete it.
RowFilter::RowFilter(RowFilter&&) noexcept = default;
RowFilter& RowFilter::operator=(RowFilter&&) noexcept = default;
RowFilter::~RowFilter() = default;

// Not const, since page filters count as they evaluate; call it once for each row. `verdicts` must
// not be null, and its contents mean something only when the result is true.
bool RowFilter::Apply(const FilterRow& row, std::vector<CellVerdict>* verdicts) {
  return root_->Evaluate(row, *verdicts);
}

bool RowFilter::Exhausted() const { return root_->Exhausted(); }
bool RowFilter::HasState() const { return root_->HasState(); }
void RowFilter::SaveState(fs::FilterMsg* message) const { root_->Save(message); }

}  // namespace vorn::standin::table
