// The texts only the window shows, held as UTF-8, in the catalogue's
// namespace beside the texts both front ends share.
#pragma once

#include "texts/messages.h"

namespace sortivo {

namespace messages {

// Message box titles.
inline constexpr char hintTitle[] = "AI提示您";
inline constexpr char completedTitle[] = "已成功完成";

// A start or a reference photo asked for while a search runs.
inline constexpr char searchAlreadyRunning[] =
    "正在搜索照片，请等待本次搜索完成，或暂停后再重新开始";
inline constexpr char referenceDuringSearch[] =
    "正在搜索照片，请等待本次搜索完成，或暂停后再选取基准照片";

// Pause button captions.
inline constexpr char pauseCaption[] = "暂停搜索";
inline constexpr char resumeCaption[] = "继续搜索";

// A resume after the form was changed while the search was paused: a new
// search with the form as it is now, or the paused one with what it began with.
inline constexpr char resumeWithChangedForm[] =
    "暂停后照片目录、输出目录、基准人脸或精准模式已更改。\n"
    "要按现在的设置开始新的搜索，还是按原来的设置继续搜索？";
inline constexpr char startNewSearch[] = "开始新的搜索";
inline constexpr char continueSearch[] = "继续原来的搜索";

// The status line while a reference photo is analysed.
inline constexpr char analysingReference[] = "正在分析基准照片，请稍候…";

// After a restart, the face the last reference photo stored is used again.
inline constexpr char lastReferenceOffered[] = "沿用上次的基准人脸:";

// Image windows.
inline constexpr char referenceWindow[] = "基准";
inline constexpr char matchWindow[] = "匹配";
inline constexpr char supportWindowTitle[] = "支持作者,1元不嫌少,10元不嫌多:) 官网 ";
inline constexpr char supportPictureMissing[] = "找不到支持作者的图片:";

// The first-start folders and the completion box.
// Beside the Pictures folder, where the copies go until the user chooses.
inline constexpr char defaultOutputFolderName[] = "Sortivo整理的照片";
inline constexpr char openOutputFolder[] = "打开输出目录";
// The desktop has no program to open a folder or page; its path follows.
inline constexpr char desktopCannotOpen[] = "系统中没有能打开它的程序，请手动打开:";
// The reference photo's file dialog.
inline constexpr char referenceDialogCaption[] = "选取一张包含人脸的基准照片";
// %1 the file names the chosen mode reads, "*.png *.jpg *.jpeg *.bmp" first.
inline constexpr char referenceDialogFilter[] = "图片文件(%1)";
// After a refused reference photo that the accurate mode reads or would take.
inline constexpr char tryAccurateControl[] = "请勾选“精准”后重新选择这张照片";

// The accurate road's control. It has about 55 pixels beside the last button:
// its caption is short, the tooltip names the mode in full.
inline constexpr char accurateControl[] = "精准";
// Its name for assistive tools, which need not fit.
inline constexpr char accurateControlName[] = "精准模式";
inline constexpr char accurateControlTip[] =
    "精准模式：对齐人脸后再比较，能找到更多同一人的照片，错拷更少；"
    "但分析每张照片的时间可能比标准模式长（多数电脑上约为1到1."
    "4倍，不支持AVX2的旧处理器上约为2到3倍）";
inline constexpr char accurateDuringSearch[] =
    "正在搜索照片，请等待本次搜索完成，或暂停后再切换精准模式";

}  // namespace messages

}  // namespace sortivo
