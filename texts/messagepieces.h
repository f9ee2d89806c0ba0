// The pieces that the Chinese sentences of texts/messages.h are made of, as
// the sentences read with their arguments left out: code that recognises a
// Chinese log line by one of its parts (the tests) spells the line with them.
// The program itself shows the whole sentences, so these are not translated.
#pragma once

namespace sortivo {

namespace messages {

inline constexpr char searchEntry[] = "AI开始整理照片，共";
inline constexpr char searchEntryAccurate[] = "AI开始以精准模式整理照片，共";
inline constexpr char searchEntryUnit[] = "张";
inline constexpr char analysing[] = "AI正在分析第";
inline constexpr char analysingUnit[] = "张:";
inline constexpr char found[] = "AI找到第";
inline constexpr char foundCopied[] = "张含有相似人脸的照片,已拷贝至";
inline constexpr char foundNotCopied[] = "张含有相似人脸的照片,但未能拷贝至";
inline constexpr char foundAlreadyThere[] = "张含有相似人脸的照片,输出目录中已有同样的照片:";
inline constexpr char copyFailureReason[] = "，原因：";
inline constexpr char summary[] = "AI智能照片整理完毕，共找到";
inline constexpr char summaryUnit[] = "张相似人脸照片";
inline constexpr char summaryCopyFailures[] = "，其中";
inline constexpr char summaryCopyFailuresUnit[] = "张未能拷贝";
inline constexpr char summaryFoldersSkipped[] = "；有";
inline constexpr char summaryFoldersSkippedUnit[] = "个目录无法读取，已跳过";
inline constexpr char summaryUnreadable[] = "；有";
inline constexpr char summaryUnreadableUnit[] = "张照片未能分析，已跳过";
inline constexpr char summaryNamesSkipped[] = "；有";
inline constexpr char summaryNamesSkippedUnit[] = "个名称无法识别，已跳过";
inline constexpr char interruptedSummary[] = "AI照片整理已中断，还有";
inline constexpr char interruptedSummaryLeft[] = "张照片未分析，已找到";
inline constexpr char modelFileMissing[] = "找不到人脸特征模型文件";
inline constexpr char modelFileMissingHint[] = "，请把它放在程序的工作目录中";
inline constexpr char modelFileBroken[] = "无法加载人脸特征模型文件";
inline constexpr char modelFileBrokenHint[] = "，它已损坏或不是本程序所需的模型：";

}  // namespace messages

}  // namespace sortivo
