/*
 * Parses a field expression into a tree of nodes and evaluates that tree against a row of field
 * values. The parser is a recursive descent that builds literals, field lookups, negations, binary
 * operators and calls, and gathers the referenced field names as it goes. Evaluation passes
 * variant values upward: null, text, 64-bit integer or real, with text converted to a number where
 * an operation needs one. Syntax errors appear while parsing, whereas unknown functions, missing
 * arguments and bad operands appear only in evaluation, partly as standard exceptions instead of
 * ExpressionError.
 */
#include "features/attributes/field_expression.h"

#include <QSet>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "features/attributes/number_text.h"

namespace terrakit {

// The base is initialised before _what, so toString() can already read the message that was moved
// into it.
ExpressionError::ExpressionError(QString message)
    : ErrorOf(std::move(message), ErrorKind::invalidInput), _what(toString().toStdString()) {}

QString ExpressionError::toString() const {
  return QStringLiteral("ExpressionError: ") + message();
}

namespace {

// Parentheses, call arguments and unary minus signs nest at most this deep. Expressions also
// come from the assistant, and each level costs parser and evaluator stack.
constexpr int kMaxNesting = 256;

// Turns a real into text in three styles: plain integer, decimal with a point, or exponent form.
// All but the whole-number case are assembled from the shortest digits that read back as the same
// double.
QString formatReal(double d) {
  if (std::isnan(d)) return QStringLiteral("NaN");
  if (std::isinf(d)) return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
  // Whole values below 1e15 lose their point, so 3.0 gives "3" and negative zero gives "0". The
  // bound also keeps the cast within the range of qint64.
  if (d == std::trunc(d) && std::fabs(d) < 1e15) return QString::number(qint64(d));

  // Shortest round-trip digits and their decimal exponent, e.g. "3.0000000000000004e-01".
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string sci(buf, res.ptr);
  const size_t ePos = sci.find('e');
  std::string digits;
  bool negative = false;
  for (size_t i = 0; i < ePos; ++i) {
    if (sci[i] == '-')
      negative = true;
    else if (sci[i] != '.')
      digits.push_back(sci[i]);
  }
  const int exp = std::stoi(sci.substr(ePos + 1));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = negative ? "-" : "";
  const double mag = std::fabs(d);
  // With exponent 2, the digits 12345 split after three places into "123.45"; 1e15 is padded with
  // zeros to "1000000000000000.0". With exponent -4, the digits 12 get three leading zeros:
  // "0.00012".
  if (mag >= 1e-6 && mag < 1e21) {
    if (exp >= 0) {
      const size_t intLen = size_t(exp) + 1;
      std::string intPart = digits.substr(0, std::min(intLen, digits.size()));
      intPart.append(intLen > digits.size() ? intLen - digits.size() : 0, '0');
      const std::string frac = digits.size() > intLen ? digits.substr(intLen) : "0";
      out += intPart + "." + frac;
    } else {
      out += "0." + std::string(size_t(-exp - 1), '0') + digits;
    }
  } else {
    // Outside that range one digit stands before the point and the exponent carries its sign
    // without padding, as in "1.5e+21" or "1e-7".
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exp));
  }
  return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

using Num = ParsedNumber;

// Two separate returns keep the integer type; a conditional expression over both members would
// convert the integer to double.
ExpressionValue toValue(const Num& n) {
  if (n.isInt) return n.i;
  return n.d;
}

// Reads a value as a number if it can. Text is trimmed and parsed, so a text field holding digits
// takes part in arithmetic; null has no number, not even zero.
std::optional<Num> _asNum(const ExpressionValue& v) {
  if (const auto* i = std::get_if<qint64>(&v)) return Num{true, *i, 0};
  if (const auto* d = std::get_if<double>(&v)) return Num{false, 0, *d};
  if (const auto* s = std::get_if<QString>(&v)) return parseNumberText(trimSpace(*s), true);
  return std::nullopt;
}

// The label names the operation or function in the message, next to the text of the offending
// value.
Num _requireNum(const ExpressionValue& v, const QString& label) {
  if (auto n = _asNum(v)) return *n;
  throw ExpressionError(label + QStringLiteral(" 需要数字，得到 ") + _stringify(v));
}

// Whole number toward zero. NaN and the infinities have none; other reals saturate.
qint64 truncToInt(const Num& n) {
  if (n.isInt) return n.i;
  if (!std::isfinite(n.d)) throw std::invalid_argument("非有限数不能转为整数");
  const double t = std::trunc(n.d);
  // The literal rounds to 2^63 as a double, the first value qint64 cannot hold, so the comparison
  // must include equality to keep the cast below defined.
  if (t >= 9223372036854775807.0) return std::numeric_limits<qint64>::max();
  if (t <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
  return qint64(t);
}

// Decimal exponents a double can hold (DBL_MAX_10_EXP).
constexpr qint64 kMaxRoundDigits = 308;

// 1.0 times 10.0, |digits| times; 1 over that for negative digits. The product is infinite after
// about 309 steps and stays so, which bounds the loop without changing the result.
double _pow10(qint64 digits) {
  // Subtracting from unsigned zero gives the magnitude even of the smallest qint64, which has no
  // positive counterpart.
  const quint64 mag = digits < 0 ? 0ULL - quint64(digits) : quint64(digits);
  const quint64 steps = std::min<quint64>(mag, 400);
  double f = 1.0;
  for (quint64 k = 0; k < steps; ++k) f *= 10.0;
  return digits < 0 ? 1.0 / f : f;
}

// 64-bit integer arithmetic wraps: computed on unsigned values.
qint64 wrapAdd(qint64 a, qint64 b) { return qint64(quint64(a) + quint64(b)); }
qint64 wrapSub(qint64 a, qint64 b) { return qint64(quint64(a) - quint64(b)); }
qint64 wrapMul(qint64 a, qint64 b) { return qint64(quint64(a) * quint64(b)); }
// The smallest qint64 negates to itself here, where a signed negation would be undefined
// behaviour.
qint64 wrapNeg(qint64 a) { return qint64(0ULL - quint64(a)); }

bool isNull(const ExpressionValue& v) { return std::holds_alternative<std::monostate>(v); }

}  // namespace

// The one text form shared by concatenation, the text functions and error messages. Null becomes
// empty text, so it disappears when joined.
QString _stringify(const ExpressionValue& value) {
  if (isNull(value)) return {};
  if (const auto* s = std::get_if<QString>(&value)) return *s;
  if (const auto* i = std::get_if<qint64>(&value)) return QString::number(*i);
  return formatReal(std::get<double>(value));
}

namespace detail {

// Nodes are not altered by evaluation. The kind tag lets Bin recognise another Bin and use
// static_cast while it walks a chain.
class ExpressionNode {
public:
  enum class Kind { lit, var, neg, bin, call };
  explicit ExpressionNode(Kind k) : kind(k) {}
  virtual ~ExpressionNode() = default;
  virtual ExpressionValue eval(const ExpressionRow& row) const = 0;
  const Kind kind;
};

}  // namespace detail

namespace {

using Node = detail::ExpressionNode;
using NodePtr = std::unique_ptr<Node>;

class Lit final : public Node {
public:
  explicit Lit(ExpressionValue v) : Node(Kind::lit), value(std::move(v)) {}
  ExpressionValue eval(const ExpressionRow&) const override { return value; }
  const ExpressionValue value;
};

class Var final : public Node {
public:
  explicit Var(QString n) : Node(Kind::var), name(std::move(n)) {}
  ExpressionValue eval(const ExpressionRow& row) const override {
    // The names $area and $length fall back to the plain field only when the row has no entry
    // under the exact name; an entry holding null still wins. A name found nowhere evaluates to
    // null, not to an error.
    auto it = row.constFind(name);
    if (it == row.constEnd()) {
      if (name == u"$area")
        it = row.constFind(QStringLiteral("area"));
      else if (name == u"$length")
        it = row.constFind(QStringLiteral("length"));
    }
    return it == row.constEnd() ? ExpressionValue{} : it.value();
  }
  const QString name;
};

class Neg final : public Node {
public:
  explicit Neg(NodePtr o) : Node(Kind::neg), operand(std::move(o)) {}
  ExpressionValue eval(const ExpressionRow& row) const override {
    const Num n = _requireNum(operand->eval(row), QStringLiteral("负号"));
    if (n.isInt) return wrapNeg(n.i);
    return -n.d;
  }
  const NodePtr operand;
};

class Bin final : public Node {
public:
  enum class Op { concat, add, sub, mul, div };
  Bin(Op o, NodePtr l, NodePtr r)
      : Node(Kind::bin), op(o), left(std::move(l)), right(std::move(r)) {}

  // A chain such as a + b + c + … is a left-leaning spine as long as the chain; it is torn down
  // and evaluated along the spine without recursion.
  ~Bin() override {
    // Each step takes the next left child out of its parent before that parent is freed, so the
    // parent's own destructor finds nothing to descend into. This is why left, unlike right, is
    // not const.
    NodePtr n = std::move(left);
    while (n && n->kind == Kind::bin) n = std::move(static_cast<Bin*>(n.get())->left);
  }

  // Collects the operators from the top down, then applies them from the bottom up. For 1 - 2 - 3
  // the leaf is 1, the inner operator gives -1 and the outer one -4. Right operands are evaluated
  // by ordinary recursion.
  ExpressionValue eval(const ExpressionRow& row) const override {
    std::vector<const Bin*> spine{this};
    const Node* leaf = left.get();
    while (leaf->kind == Kind::bin) {
      spine.push_back(static_cast<const Bin*>(leaf));
      leaf = static_cast<const Bin*>(leaf)->left.get();
    }
    ExpressionValue acc = leaf->eval(row);
    for (auto it = spine.rbegin(); it != spine.rend(); ++it)
      acc = apply((*it)->op, acc, (*it)->right->eval(row));
    return acc;
  }

  static ExpressionValue apply(Op op, const ExpressionValue& l, const ExpressionValue& r) {
    switch (op) {
      case Op::concat:
        return _stringify(l) + _stringify(r);
      case Op::add: {
        const auto a = _asNum(l), b = _asNum(r);
        // One side without a number turns the addition into joining: 'a' + 1 gives "a1", and null
        // + 5 gives the text "5". Two numeric sides add, so '2' + 3 is 5.
        if (!a || !b) return _stringify(l) + _stringify(r);
        // The result stays an integer only when both sides are integers; one real operand makes
        // the whole sum real. Subtraction and multiplication follow the same rule.
        if (a->isInt && b->isInt) return wrapAdd(a->i, b->i);
        return a->toDouble() + b->toDouble();
      }
      case Op::sub: {
        const Num a = _requireNum(l, QStringLiteral("减法"));
        const Num b = _requireNum(r, QStringLiteral("减法"));
        if (a.isInt && b.isInt) return wrapSub(a.i, b.i);
        return a.toDouble() - b.toDouble();
      }
      case Op::mul: {
        const Num a = _requireNum(l, QStringLiteral("乘法"));
        const Num b = _requireNum(r, QStringLiteral("乘法"));
        if (a.isInt && b.isInt) return wrapMul(a.i, b.i);
        return a.toDouble() * b.toDouble();
      }
      case Op::div: {
        // The divisor is checked first, so 'x' / 0 reports the division by zero.
        const Num b = _requireNum(r, QStringLiteral("除法"));
        if (b.isInt ? b.i == 0 : b.d == 0.0) throw ExpressionError(QStringLiteral("除以零"));
        const Num a = _requireNum(l, QStringLiteral("除法"));
        // Division gives a real even for two integers: 7 / 2 is 3.5, and 6 / 2 is 3.0, which is
        // then shown as "3".
        return a.toDouble() / b.toDouble();
      }
    }
    return {};
  }

  const Op op;
  NodePtr left;
  const NodePtr right;
};

// Checks the lower bound only; surplus arguments are ignored by the functions with a fixed count.
void needArgs(const std::vector<ExpressionValue>& args, size_t n, const QString& name) {
  if (args.size() < n)
    throw std::invalid_argument(
        QStringLiteral("函数 %1 需要至少 %2 个参数").arg(name).arg(n).toStdString());
}

// Expects a lower-cased name and arguments that are already evaluated. Nothing is therefore
// short-circuited: coalesce('a', 1 / 0) still fails on the division.
ExpressionValue callFunction(const QString& name, const std::vector<ExpressionValue>& args) {
  if (name == u"round") {
    needArgs(args, 1, name);
    const double v = _requireNum(args[0], name).toDouble();
    // A double holds no decimal place below 10^-308 and nothing above 10^308: digits beyond
    // that range change nothing (or round everything away), never give NaN.
    const qint64 digits =
        std::clamp<qint64>(args.size() > 1 ? truncToInt(_requireNum(args[1], name)) : 0,
                           -kMaxRoundDigits, kMaxRoundDigits);
    // Negative digits round left of the point: round(1234, -2) scales by 0.01 to 12.34, rounds to
    // 12 and divides back to 1200. The result is a real even for an integer argument.
    const double factor = _pow10(digits);
    // This product can overflow although the factor is finite: round(5, 308) would reach 5e308, so
    // the value is returned unchanged.
    const double scaled = v * factor;
    // More digits than the value carries: it is already rounded.
    if (std::isfinite(v) && !std::isfinite(scaled)) return v;
    const double rounded = std::round(scaled) / factor;  // halves away from zero
    // A rounding up past the largest double keeps the value.
    return std::isfinite(v) && !std::isfinite(rounded) ? v : rounded;
  }
  if (name == u"abs") {
    needArgs(args, 1, name);
    const Num n = _requireNum(args[0], name);
    // Integers stay integers, and the smallest qint64 wraps back to itself.
    if (n.isInt) return n.i < 0 ? wrapNeg(n.i) : n.i;
    return std::fabs(n.d);
  }
  if (name == u"sqrt") {
    needArgs(args, 1, name);
    const double v = _requireNum(args[0], name).toDouble();
    if (v < 0) throw ExpressionError(QStringLiteral("sqrt 负数"));
    // Gives positive zero for a negative zero too, which std::sqrt would return with its sign.
    if (v == 0) return 0.0;
    return std::sqrt(v);  // correctly rounded
  }
  if (name == u"floor") {
    needArgs(args, 1, name);
    return std::floor(_requireNum(args[0], name).toDouble());
  }
  if (name == u"ceil") {
    needArgs(args, 1, name);
    return std::ceil(_requireNum(args[0], name).toDouble());
  }
  if (name == u"min" || name == u"max") {
    needArgs(args, 1, name);
    const int keep = name == u"min" ? -1 : 1;
    // Every argument is converted before any comparison, so one that is not a number fails the
    // call wherever it stands.
    std::vector<Num> nums;
    nums.reserve(args.size());
    for (const ExpressionValue& a : args) nums.push_back(_requireNum(a, name));
    Num running = nums[0];
    // The running value stays only when strictly smaller (larger); ties take the later one.
    for (size_t i = 1; i < nums.size(); ++i)
      if (compareNumbers(running, nums[i]) != keep) running = nums[i];
    // The winner keeps its own number type, and numeric text comes back as a number, not as text.
    return toValue(running);
  }
  if (name == u"upper") {
    needArgs(args, 1, name);
    return _stringify(args[0]).toUpper();
  }
  if (name == u"lower") {
    needArgs(args, 1, name);
    return _stringify(args[0]).toLower();
  }
  if (name == u"trim") {
    needArgs(args, 1, name);
    return trimSpace(_stringify(args[0])).toString();
  }
  if (name == u"concat") {
    QString out;
    for (const ExpressionValue& a : args) out += _stringify(a);
    return out;
  }
  if (name == u"length") {
    needArgs(args, 1, name);
    return qint64(_stringify(args[0]).size());  // UTF-16 code units
  }
  if (name == u"str") {
    needArgs(args, 1, name);
    return _stringify(args[0]);
  }
  if (name == u"num") {
    needArgs(args, 1, name);
    const auto n = _asNum(args[0]);
    // Text that does not parse, and null, become integer 0 instead of raising an error.
    return n ? toValue(*n) : ExpressionValue{qint64(0)};
  }
  if (name == u"substr") {
    needArgs(args, 2, name);
    const QString t = _stringify(args[0]);
    const qint64 len = t.size();
    // The start counts from zero and is pulled into the text. In substr('abcdef', 2, 3) start is 2
    // and end is 5, giving "cde"; a start past the end gives empty text when no count is passed.
    const qint64 start = std::clamp<qint64>(truncToInt(_requireNum(args[1], name)), 0, len);
    qint64 end = len;
    if (args.size() > 2) {
      const qint64 count = truncToInt(_requireNum(args[2], name));
      // start lies in [0, len], so only a huge count can overflow; saturate it.
      const qint64 raw = count > std::numeric_limits<qint64>::max() - start
                             ? std::numeric_limits<qint64>::max()
                             : start + count;
      end = std::clamp<qint64>(raw, 0, len);
    }
    if (end < start) throw std::out_of_range("substr 的长度不能为负数");
    return t.mid(qsizetype(start), qsizetype(end - start));
  }
  if (name == u"coalesce") {
    // The chosen argument keeps its type. Zero counts as a value because its text is "0"; if no
    // argument qualifies, the result is empty text, not null.
    for (const ExpressionValue& a : args)
      if (!isNull(a) && !_stringify(a).isEmpty()) return a;
    return QString();
  }
  throw ExpressionError(QStringLiteral("未知函数 ") + name);
}

class Call final : public Node {
public:
  Call(QString n, std::vector<NodePtr> a)
      : Node(Kind::call), name(std::move(n)), args(std::move(a)) {}
  // Evaluates the arguments from left to right, so the leftmost failing one decides which error is
  // reported.
  ExpressionValue eval(const ExpressionRow& row) const override {
    std::vector<ExpressionValue> values;
    values.reserve(args.size());
    for (const NodePtr& a : args) values.push_back(a->eval(row));
    return callFunction(name, values);
  }
  const QString name;  // lower-cased
  const std::vector<NodePtr> args;
};

bool isWs(QChar c) {
  const char16_t u = c.unicode();
  return u == u' ' || u == u'\t' || u == u'\n' || u == u'\r';
}
bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
// Any character above ASCII may start a name, so field names in Chinese need no brackets. Since
// isWs knows only four ASCII characters, a full-width space also becomes part of a name.
bool isIdentStart(QChar c) {
  const char16_t u = c.unicode();
  return isAsciiLetter(u) || u == u'_' || u == u'$' || u > 0x7F;
}
bool isIdentPart(QChar c) {
  return isIdentStart(c) || (c.unicode() >= u'0' && c.unicode() <= u'9');
}

// Recursive descent over the text; positions are UTF-16 code units.
class Parser {
public:
  explicit Parser(const QString& text) : _src(text) {}

  // Handles the loosest level, where ||, + and - share one precedence and group from the left: 1 +
  // 2 || 3 joins 3 and 3 into "33". It also serves parentheses and call arguments.
  NodePtr parseExpression() {
    // The outermost expression uses a level itself, so 255 nested parentheses still parse and 256
    // do not.
    const Nesting guard(*this);
    NodePtr left = _parseTerm();
    for (;;) {
      _skipWs();
      Bin::Op op;
      // Both bars are required. A single one ends the expression here and is then reported by the
      // caller that expected something else.
      if (_pos + 1 < _src.size() && _src[_pos] == u'|' && _src[_pos + 1] == u'|') {
        _pos += 2;
        op = Bin::Op::concat;
      } else if (_pos < _src.size() && (_src[_pos] == u'+' || _src[_pos] == u'-')) {
        op = _src[_pos++] == u'+' ? Bin::Op::add : Bin::Op::sub;
      } else {
        return left;
      }
      // Moving left only casts it; the pointer is taken inside make_unique, after the right side
      // has been parsed.
      left = std::make_unique<Bin>(op, std::move(left), _parseTerm());
    }
  }

  // parseExpression stops quietly at the first character it cannot use, so without this check "1
  // 2" would be accepted as 1.
  void expectEnd() {
    _skipWs();
    if (_pos < _src.size())
      throw ExpressionError(QStringLiteral("表达式末尾有多余内容：'") + _src.mid(_pos) +
                            QStringLiteral("'"));
  }

  // Empties the parser's list, so call it once, after parsing has finished.
  QStringList takeNames() { return std::move(_names); }

private:
  // Counts one level of nesting for the lifetime of a parse step.
  class Nesting {
  public:
    explicit Nesting(Parser& p) : _p(p) {
      if (++_p._depth > kMaxNesting) {
        // A destructor does not run for an object whose constructor throws, so the count is put
        // back by hand.
        --_p._depth;
        throw ExpressionError(QStringLiteral("表达式嵌套过深（超过 %1 层）").arg(kMaxNesting));
      }
    }
    ~Nesting() { --_p._depth; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

  private:
    Parser& _p;
  };

  void _skipWs() {
    while (_pos < _src.size() && isWs(_src[_pos])) ++_pos;
  }

  std::optional<QChar> _peekChar() {
    _skipWs();
    if (_pos >= _src.size()) return std::nullopt;
    return _src[_pos];
  }

  // Consumes the character only on a match, though whitespace before it is skipped either way.
  bool _matchChar(char16_t c) {
    const auto next = _peekChar();
    if (!next || next->unicode() != c) return false;
    ++_pos;
    return true;
  }

  // The set filters repeats and the list keeps the order of first appearance. Names differing in
  // case count as different.
  void _addName(const QString& name) {
    if (!_seen.contains(name)) {
      _seen.insert(name);
      _names << name;
    }
  }

  // Binds * and / tighter than the level above and groups from the left, so 8 / 4 * 2 is 4.
  NodePtr _parseTerm() {
    NodePtr left = _parseFactor();
    for (;;) {
      _skipWs();
      if (_pos >= _src.size() || (_src[_pos] != u'*' && _src[_pos] != u'/')) return left;
      const Bin::Op op = _src[_pos++] == u'*' ? Bin::Op::mul : Bin::Op::div;
      left = std::make_unique<Bin>(op, std::move(left), _parseFactor());
    }
  }

  NodePtr _parseFactor() {
    const auto c = _peekChar();
    if (!c) throw ExpressionError(QStringLiteral("表达式意外结束"));
    const char16_t u = c->unicode();
    if (u == u'-') {
      ++_pos;
      // Minus signs recurse here without passing through parseExpression, so a long run of them
      // needs its own count.
      const Nesting guard(*this);
      // The sign takes just the next factor: -2 * 3 is read as (-2) * 3.
      return std::make_unique<Neg>(_parseFactor());
    }
    if (u == u'(') {
      ++_pos;
      NodePtr inner = parseExpression();
      if (!_matchChar(u')')) throw ExpressionError(QStringLiteral("缺少 ')'"));
      return inner;
    }
    if (u == u'\'') return _parseString();
    if (u == u'[') return _parseFieldRef();
    if ((u >= u'0' && u <= u'9') || u == u'.') return _parseNumber();
    if (isIdentStart(*c)) return _parseIdentOrCall();
    throw ExpressionError(QStringLiteral("无法解析的字符 '") + *c + QStringLiteral("'"));
  }

  NodePtr _parseFieldRef() {
    ++_pos;  // "["
    // The name runs to the first closing bracket with no escape, which allows spaces and operators
    // inside it but not "]".
    const qsizetype close = _src.indexOf(u']', _pos);
    if (close < 0) throw ExpressionError(QStringLiteral("字段引用缺少 ']'"));
    const QString name = trimSpace(QStringView(_src).mid(_pos, close - _pos)).toString();
    _pos = close + 1;
    _addName(name);
    return std::make_unique<Var>(name);
  }

  NodePtr _parseString() {
    ++_pos;  // opening quote
    QString text;
    for (;;) {
      if (_pos >= _src.size()) throw ExpressionError(QStringLiteral("字符串未闭合"));
      const QChar c = _src[_pos++];
      if (c != u'\'') {
        text += c;
        continue;
      }
      // A doubled quote stands for one quote in the text, so 'it''s' yields it's, and '' alone is
      // empty text.
      if (_pos < _src.size() && _src[_pos] == u'\'') {
        text += c;
        ++_pos;
        continue;
      }
      return std::make_unique<Lit>(text);
    }
  }

  NodePtr _parseNumber() {
    const qsizetype start = _pos;
    while (_pos < _src.size()) {
      const char16_t u = _src[_pos].unicode();
      // A sign belongs to the number only right after an exponent letter: 1e-5 is scanned whole,
      // while 1-5 stops before the minus. Repeated points are scanned too and left for
      // parseNumberText to judge.
      const bool afterE = _pos > start && (_src[_pos - 1] == u'e' || _src[_pos - 1] == u'E');
      if ((u >= u'0' && u <= u'9') || u == u'.' || u == u'e' || u == u'E' ||
          ((u == u'+' || u == u'-') && afterE))
        ++_pos;
      else
        break;
    }
    const QStringView text = QStringView(_src).mid(start, _pos - start);
    // The scanned text holds no sign or "x", so this is: all digits within 64 bits -> integer,
    // longer digit runs and decimal reals -> real.
    const auto n = parseNumberText(text);
    if (!n) throw ExpressionError(QStringLiteral("非法数字 ") + text.toString());
    return std::make_unique<Lit>(toValue(*n));
  }

  NodePtr _parseIdentOrCall() {
    const qsizetype start = _pos;
    while (_pos < _src.size() && isIdentPart(_src[_pos])) ++_pos;
    const QString ident = _src.mid(start, _pos - start);
    // Whitespace may stand before the parenthesis. Without one the identifier is a field and keeps
    // its case; with one it is a function, which is lower-cased and not added to the names.
    if (!_matchChar(u'(')) {
      _addName(ident);
      return std::make_unique<Var>(ident);
    }
    std::vector<NodePtr> args;
    const auto next = _peekChar();
    // An empty argument list is allowed. At the end of the text parseExpression is entered on
    // purpose, as it raises the error for an unexpected end.
    if (!next || *next != u')') {
      args.push_back(parseExpression());
      while (_matchChar(u',')) args.push_back(parseExpression());
    }
    if (!_matchChar(u')'))
      throw ExpressionError(QStringLiteral("函数 ") + ident + QStringLiteral(" 缺少 ')'"));
    return std::make_unique<Call>(ident.toLower(), std::move(args));
  }

  // Held by reference, so the text must outlive the parser.
  const QString& _src;
  qsizetype _pos = 0;
  int _depth = 0;
  QStringList _names;
  QSet<QString> _seen;
};

}  // namespace

FieldExpression::FieldExpression(std::shared_ptr<const detail::ExpressionNode> root,
                                 QStringList names)
    : _root(std::move(root)), _names(std::move(names)) {}

// The order matters: the whole text must be consumed before the names are taken. Copies of the
// returned expression share one tree that does not change.
FieldExpression FieldExpression::parse(const QString& text) {
  Parser parser(text);
  NodePtr root = parser.parseExpression();
  parser.expectEnd();
  return FieldExpression(std::shared_ptr<const Node>(std::move(root)), parser.takeNames());
}

// The tree keeps no state between calls, so one parsed expression can be evaluated for row after
// row.
ExpressionValue FieldExpression::eval(const ExpressionRow& row) const { return _root->eval(row); }

}  // namespace terrakit
