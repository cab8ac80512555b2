#pragma once
// A directory as the user names it in conversation, turned into a path: "D盘下面的数据" is
// D:\数据, "E:/data" is E:\data. Drive-letter texts keep their meaning whatever the platform;
// every other text comes back as it was given (trimmed, quotes removed).
#include <QString>

namespace terrakit {

QString normalizeAgentDirectoryPath(const QString& text);

}  // namespace terrakit
