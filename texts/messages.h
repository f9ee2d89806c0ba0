// Every text the engine logs and both front ends show, held as UTF-8 in the
// program's own language, Chinese. The texts only the window shows are in
// app/captions.h. Each entry is a whole sentence or a label followed by a
// value; numbers and names inside a sentence are %1-style arguments, and a
// count that English puts in the plural is %n. The build hands every entry of
// both headers to lupdate in the context "Messages" (translations/).
#pragma once

#include <QString>

#include "texts/messagepieces.h"

namespace sortivo {

namespace messages {

// The entry in the user's language: as it stands when no translation is
// installed (Chinese), else its translation.
QString text(const char *utf8);
// The same for an entry with a count, %n, in the plural form the count needs.
QString text(const char *utf8, int count);

inline constexpr char cascadeLoadFailed[] = "加载人脸模型数据文件失败";

// Start checks, in the order they are made.
inline constexpr char choosePhotoFolder[] = "请选择要搜索的照片目录";
inline constexpr char photoFolderMissing[] = "要搜索的照片目录不存在:";
inline constexpr char photoFolderNotAFolder[] = "要搜索的照片目录不是一个目录:";
inline constexpr char chooseOutputFolder[] = "请选择输出照片的目录";
inline constexpr char sameFolders[] = "输出照片的目录，不能和 要搜索的照片目录 相同";
inline constexpr char chooseReferencePhoto[] = "请选择一张包含清晰正面人脸的基准照片";
inline constexpr char tooManyReferenceFaces[] = "基准照片包含的人脸不能超过1个";

// Reference photo selection.
inline constexpr char referenceOpened[] = "打开人脸基准照片:";
inline constexpr char referenceFaceCount[] = "基准照片人脸个数:";
inline constexpr char noUsableReferenceFace[] =
    "请选择一张包含清晰正面人脸的基准照片,人脸不小于100像素";
inline constexpr char referenceFaceNotStored[] = "无法保存基准人脸，请检查工作目录后重新选取:";
// The limit named here is maxReferencePixels in reference/referencephoto.h.
inline constexpr char referenceTooLarge[] = "基准照片太大，请选择不超过5000万像素的照片:";
inline constexpr char referenceNotAFile[] = "基准照片不是一个普通文件，无法读取:";
// Several reference photos of one person: %1 the photo left out, %2 why.
inline constexpr char referenceLeftOut[] = "这张基准照片未被采用:%1（%2）";
inline constexpr char noReferenceAccepted[] = "没有一张基准照片可用";
inline constexpr char referencePhotoUndecodable[] = "无法读取这张基准照片，它已损坏或不是照片:";
// %1 the format's name (HEIF, WebP), %2 the photo.
inline constexpr char referenceFormatNotRead[] = "这张基准照片是%1格式，只有精准模式能读取:%2";
// After the refusal of a photo whose face the accurate road would take, before
// the front end's way to switch to it.
inline constexpr char anotherRoadFindsFace[] = "精准模式能在这张照片中找到一张可用的人脸，";
// The command line's way to switch to the accurate road.
inline constexpr char tryAccurateOption[] = "请加上 --accurate 再试一次";

// The search run's log.
inline constexpr char searchEntryLine[] = "AI开始整理照片，共%n张";
inline constexpr char analysingLine[] = "AI正在分析第%1张:%2";
inline constexpr char foundCopiedLine[] = "AI找到第%1张含有相似人脸的照片,已拷贝至%2";
inline constexpr char foundNotCopiedLine[] =
    "AI找到第%1张含有相似人脸的照片,但未能拷贝至%2，原因：%3";
inline constexpr char copyTargetOutsideOutput[] = "拷贝目标不在输出照片的目录中";
inline constexpr char skippedUnreadable[] = "AI无法读取这张照片，已跳过:";
inline constexpr char skippedTooThin[] = "AI跳过这张照片，它太窄，缩小后没有像素:";
inline constexpr char summaryLine[] = "AI智能照片整理完毕，共找到%n张相似人脸照片";
// Clauses added to the summary only when some photos could not be copied or
// some folders could not be read.
inline constexpr char summaryCopyFailuresClause[] = "，其中%n张未能拷贝";
inline constexpr char summaryFoldersSkippedClause[] = "；有%n个目录无法读取，已跳过";
inline constexpr char folderSkipped[] = "AI无法读取这个目录，已跳过:";
// Before the summary of a search that copied photos: where the record of the
// copies (when, whom, from where) is.
inline constexpr char copyRecordLine[] = "AI已把每张照片的拷贝记录追加到:%1";
inline constexpr char copyRecordNotWritten[] = "无法写入拷贝记录:";
// A search for several people: who is on a photo (the names joined by
// nameSeparator), and each person's count in the summary.
inline constexpr char peopleFoundLine[] = "AI在这张照片中找到:%1";
inline constexpr char nameSeparator[] = "、";
inline constexpr char summaryPersonClause[] = "；%1 %n张";
// The command line's --people: each person's folder, and a person none of
// whose photos can be used.
inline constexpr char personReferencesLine[] = "基准人物:%1";
inline constexpr char personLeftOut[] = "这个人没有可用的基准照片，已略过:%1";

// Failures that end a search before its first photo.
inline constexpr char modelFileMissingLine[] =
    "找不到人脸特征模型文件%1，请把它放在程序的工作目录中";
inline constexpr char modelFileBrokenLine[] =
    "无法加载人脸特征模型文件%1，它已损坏或不是本程序所需的模型：%2";
inline constexpr char referenceFaceUnreadable[] =
    "无法读取保存的基准人脸，请重新选取一张包含人脸的基准照片";

// The face index, one log line per event; the index never stops a search.
inline constexpr char faceIndexSetAside[] = "人脸索引文件已损坏或不属于本程序，已改名保留为:";
inline constexpr char faceIndexNewer[] = "人脸索引文件来自更新版本的程序，本次搜索不使用索引:";
inline constexpr char faceIndexUnavailable[] = "无法打开人脸索引文件，本次搜索不使用索引:";
inline constexpr char faceIndexReadFailed[] = "无法读取人脸索引文件，本次搜索不再使用索引:";
inline constexpr char faceIndexWriteFailed[] = "无法写入人脸索引文件，本次搜索不再更新索引:";
inline constexpr char faceIndexReason[] = "，原因：";

// Hostile input: photos the search skips or cannot see, an output folder it
// cannot write to, an interrupted search, a copy that was there already.
// The limit named here is maxReferencePixels in reference/referencephoto.h.
inline constexpr char skippedTooLarge[] = "AI跳过这张照片，它超过5000万像素的上限:";
inline constexpr char skippedNotAFile[] = "AI跳过这个文件，它不是一个普通文件:";
inline constexpr char skippedUndecodableName[] = "AI无法识别这个名称的编码（不是UTF-8），已跳过:";
inline constexpr char foundAlreadyThereLine[] =
    "AI找到第%1张含有相似人脸的照片,输出目录中已有同样的照片:%2";
inline constexpr char summaryUnreadableClause[] = "；有%n张照片未能分析，已跳过";
inline constexpr char summaryNamesSkippedClause[] = "；有%n个名称无法识别，已跳过";
inline constexpr char summaryPhotoFolderGone[] = "；照片目录在搜索中已不存在";
// Photos in formats only the accurate road reads (HEIF, WebP), left out of a
// standard search: a line after the entry line, and a clause of the summary.
inline constexpr char formatLeftOutLine[] =
    "另有%n张HEIF或WebP格式的照片，标准模式不读取，已略过；精准模式可以搜索它们";
inline constexpr char summaryFormatLeftOutClause[] =
    "；有%n张HEIF或WebP格式的照片未搜索，精准模式可以搜索它们";
// %1 photos left, %n found.
inline constexpr char interruptedSummaryLine[] =
    "AI照片整理已中断，还有%1张照片未分析，已找到%n张相似人脸照片";
inline constexpr char outputFolderNotCreated[] = "无法创建输出照片的目录:";
inline constexpr char outputFolderNotWritable[] = "无法写入输出照片的目录，请检查权限:";
inline constexpr char referenceMissing[] = "基准照片不存在:";
inline constexpr char referenceUnreadable[] = "无法读取基准照片，请检查权限:";
inline constexpr char faceIndexLink[] = "人脸索引文件是一个符号链接，本次搜索不使用索引:";
// One line on the window's standard error, before its window opens.
inline constexpr char settingsFileIgnored[] = "设置文件不是一个普通文件，已忽略，本次不记住目录:";

// Progress at a glance (the command line's progress line, the window's status
// line).
inline constexpr char progressLine[] = "已分析 %1/%2 张  %3 张/秒  剩余 %4  找到 %5 张";
inline constexpr char progressPaused[] =
    "已暂停：已分析 %1/%2 张  找到 %3 张，按“继续搜索”接着搜索";
inline constexpr char progressHoursMinutes[] = "%1时%2分";
inline constexpr char progressMinutesSeconds[] = "%1分%2秒";
inline constexpr char progressSeconds[] = "%1秒";
// The accurate road (精准模式): its entry line and its failures.
inline constexpr char searchEntryAccurateLine[] = "AI开始以精准模式整理照片，共%n张";
inline constexpr char landmarkModelMissing[] =
    "找不到或无法加载人脸特征点模型文件 shape_predictor_68_face_landmarks.dat，"
    "精准模式需要它（Debian 软件包 libdlib-data）";
// A file under the landmark model's name that is not the model: passed over.
inline constexpr char landmarkModelUnknown[] =
    "这不是 Debian 软件包 libdlib-data 的人脸特征点模型文件，已跳过:";

// The data files the command line looks for in several folders: the two file
// names, then one line per folder looked in with the files missing there.
inline constexpr char dataFilesNotFound[] = "找不到人脸数据文件 %1 和 %2，已查找这些目录:";
inline constexpr char dataFilesMissingIn[] = "\n  %1 缺少 %2";
inline constexpr char dataFilesHint[] = "\n可用 --data 指定存放这两个文件的目录";

}  // namespace messages

}  // namespace sortivo
