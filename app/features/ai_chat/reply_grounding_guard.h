#pragma once
// Checks a final assistant reply against what the tools of the same reply really did. The model
// sometimes claims a map action that no tool performed, leaves progress lines ("正在执行操作…")
// in its final text, or says it did nothing although a tool did the work; the guard strips the
// progress lines, replaces an unbacked claim by a fixed correction and replaces an empty or
// self-denying text by a summary of the successful steps.
//
// Every test is a plain text match, case-sensitive. White space is the full Unicode blank set
// (U+3000 and no-break spaces included), so a full-width blank counts like an ASCII one.
#include "core/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace terrakit {

// The text shown instead of a claimed action that no successful tool backs.
inline constexpr char16_t kUngroundedActionCorrection[] =
    u"我没有实际执行地图操作，不能确认已完成。请重新发送这条指令，我会调用工具执行，并以地图状态为"
    u"准。";

// The text to show for `reply`. `successfulTools` names the tools that succeeded in this reply
// (order and repeats do not matter); the summaries and memories are those of the successful
// steps, in step order.
QString guardUngroundedActionReply(const QString& reply, const QStringList& successfulTools,
                                   const QString& userText,
                                   const QStringList& successfulToolSummaries = {},
                                   const QStringList& successfulToolMemories = {});

// A short text naming what the successful steps did: the file list of a file-candidates memory
// when there is one, else the step summaries ("操作已完成。" for none, a bullet list for several).
QString _friendlySuccessfulToolSummary(const QStringList& summaries, const QStringList& memories);
// The numbered "最近打开记录：" list of the first file-candidates memory that lists a file.
std::optional<QString> _friendlyFileCandidatesSummary(const QStringList& memories);
// `text` decoded as a JSON object; nothing for any other value or invalid JSON.
std::optional<Json> _tryDecodeJsonObject(const QString& text);

// The text with every run of white space removed.
QString _squeezeWhitespace(const QString& text);
// The text without leading and trailing white space.
QString _trimWhitespace(const QString& text);

// The tests. The user-text and reply tests squeeze their argument themselves except the two
// that a caller hands an already squeezed text.
bool _looksLikeMapActionRequest(const QString& userText);
bool _looksLikeMapStateQuestion(const QString& squeezed);
bool _looksLikeBoundaryLoadFollowUp(const QString& squeezed);
bool _looksLikeActionSelfDenial(const QString& reply);
bool _claimsCompletedAction(const QString& text);
bool _claimsLayerVisibilityOrRemoval(const QString& text);
bool _claimsBasemapChange(const QString& text);
bool _claimsViewportChange(const QString& text);
bool _claimsLayerOpenOrLoad(const QString& text);
bool _hasSuccessfulActionTool(const QStringList& toolNames);
bool _hasSuccessfulInformationTool(const QStringList& toolNames);
bool _hasSuccessfulGroundingForReply(const QString& text, const QStringList& toolNames);
// `line` is trimmed by the caller.
bool _isLingeringOperationLine(const QString& line);
// The text without its progress lines, runs of blank lines cut to one, trimmed.
QString _stripLingeringOperationWording(const QString& text);

}  // namespace terrakit
