<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>CommandLine</name>
    <message>
        <source>Try &apos;%1 --help&apos; for more information.</source>
        <translation>Try &apos;%1 --help&apos; for more information.</translation>
    </message>
    <message>
        <source>The folder to search, subfolders included.</source>
        <translation>The folder to search, subfolders included.</translation>
    </message>
    <message>
        <source>The folder that receives the copies; created when missing.</source>
        <translation>The folder that receives the copies; created when missing.</translation>
    </message>
    <message>
        <source>The folder holding the face cascade and the model file.</source>
        <translation>The folder holding the face cascade and the model file.</translation>
    </message>
    <message>
        <source>Photos read and searched for faces ahead, at once (default and most: one per core).</source>
        <translation>Photos read and searched for faces ahead, at once (default and most: one per core).</translation>
    </message>
    <message>
        <source>Also writes each face&apos;s distance to the reference face on standard error.</source>
        <translation>Also writes each face&apos;s distance to the reference face on standard error.</translation>
    </message>
    <message>
        <source>Analyses every photo afresh instead of using, and adding to, the face index in the working folder (Documents/Sortivo/faceindex.sqlite).</source>
        <translation>Analyses every photo afresh instead of using, and adding to, the face index in the working folder (Documents/Sortivo/faceindex.sqlite).</translation>
    </message>
    <message>
        <source>option &apos;%1%2&apos; given twice</source>
        <translation>option &apos;%1%2&apos; given twice</translation>
    </message>
    <message>
        <source>unexpected argument &apos;%1&apos;</source>
        <translation>unexpected argument &apos;%1&apos;</translation>
    </message>
    <message>
        <source>missing option --%1</source>
        <translation>missing option --%1</translation>
    </message>
    <message>
        <source>--workers takes a whole number from 1 to %1</source>
        <translation>--workers takes a whole number from 1 to %1</translation>
    </message>
    <message>
        <source>--reference is empty</source>
        <translation>--reference is empty</translation>
    </message>
    <message>
        <source>Copies every photo of a person from a photo folder tree into an output folder.
The person is the one face in the reference photo. Every JPEG and PNG photo
below --photos is examined; each one that shows that face is copied into
--output, never overwriting a file there.

The search log goes to standard output, one line per event, in UTF-8.
Refusals and errors go to standard error, and so does a progress line when
standard error is a terminal. Ctrl-C or SIGTERM stops after the photo in
hand and writes a summary line that says how many photos were left; a second
one stops at once.

The face cascade and the model file are looked up in the current folder,
then beside this program, then in the installed data folder, unless --data
names their folder.

Exit codes:
  0    the search completed, and every matching photo is in the output folder
  1    an unexpected failure
  2    usage error: a missing, unknown, malformed or repeated option
  3    the reference photo was refused, or its face could not be stored
  4    the face cascade or the model file is missing or broken
  5    the output folder cannot be created, is not a folder, or cannot be
       written to
  6    the photo folder does not exist, or the output folder is the photo folder
  7    the search completed, but a matching photo could not be copied (the log
       and the summary say which and how many)
  130  stopped by Ctrl-C (SIGINT)
  143  stopped by SIGTERM</source>
        <translation>Copies every photo of a person from a photo folder tree into an output folder.
The person is the one face in the reference photo. Every JPEG and PNG photo
below --photos is examined; each one that shows that face is copied into
--output, never overwriting a file there.

The search log goes to standard output, one line per event, in UTF-8.
Refusals and errors go to standard error, and so does a progress line when
standard error is a terminal. Ctrl-C or SIGTERM stops after the photo in
hand and writes a summary line that says how many photos were left; a second
one stops at once.

The face cascade and the model file are looked up in the current folder,
then beside this program, then in the installed data folder, unless --data
names their folder.

Exit codes:
  0    the search completed, and every matching photo is in the output folder
  1    an unexpected failure
  2    usage error: a missing, unknown, malformed or repeated option
  3    the reference photo was refused, or its face could not be stored
  4    the face cascade or the model file is missing or broken
  5    the output folder cannot be created, is not a folder, or cannot be
       written to
  6    the photo folder does not exist, or the output folder is the photo folder
  7    the search completed, but a matching photo could not be copied (the log
       and the summary say which and how many)
  130  stopped by Ctrl-C (SIGINT)
  143  stopped by SIGTERM</translation>
    </message>
    <message>
        <source>A photo with exactly one clear frontal face at least 100 pixels wide. Give it again for more photos of the same person: a face close to any of them matches.</source>
        <translation>A photo with exactly one clear frontal face at least 100 pixels wide. Give it again for more photos of the same person: a face close to any of them matches.</translation>
    </message>
    <message>
        <source>Instead of --reference: a folder with one folder per person, named as the person, each holding one or more reference photos of them. Each photo is copied into OUTPUT/&lt;person&gt;/ for each person found on it.</source>
        <translation>Instead of --reference: a folder with one folder per person, named as the person, each holding one or more reference photos of them. Each photo is copied into OUTPUT/&lt;person&gt;/ for each person found on it.</translation>
    </message>
    <message>
        <source>--reference and --people exclude each other</source>
        <translation>--reference and --people exclude each other</translation>
    </message>
    <message>
        <source>--people is empty</source>
        <translation>--people is empty</translation>
    </message>
    <message>
        <source>Accurate mode: aligned faces and a detector that finds smaller and turned faces. Finds more photos of the person, but may take longer per photo (about 1 to 1.4 times as long on most computers, 2 to 3 times on older processors without AVX2). Needs shape_predictor_68_face_landmarks.dat (Debian package libdlib-data).</source>
        <translation>Accurate mode: aligned faces and a detector that finds smaller and turned faces. Finds more photos of the person, but may take longer per photo (about 1 to 1.4 times as long on most computers, 2 to 3 times on older processors without AVX2). Needs shape_predictor_68_face_landmarks.dat (Debian package libdlib-data).</translation>
    </message>
</context>
<context>
    <name>Messages</name>
    <message>
        <source>加载人脸模型数据文件失败</source>
        <extracomment>messages::cascadeLoadFailed</extracomment>
        <translation>Failed to load the face model data files</translation>
    </message>
    <message>
        <source>请选择要搜索的照片目录</source>
        <extracomment>messages::choosePhotoFolder</extracomment>
        <translation>Please choose the photo folder to search</translation>
    </message>
    <message>
        <source>请选择输出照片的目录</source>
        <extracomment>messages::chooseOutputFolder</extracomment>
        <translation>Please choose the output folder for the photos</translation>
    </message>
    <message>
        <source>输出照片的目录，不能和 要搜索的照片目录 相同</source>
        <extracomment>messages::sameFolders</extracomment>
        <translation>The output folder cannot be the same as the photo folder to search</translation>
    </message>
    <message>
        <source>请选择一张包含清晰正面人脸的基准照片</source>
        <extracomment>messages::chooseReferencePhoto</extracomment>
        <translation>Please choose a reference photo with a clear frontal face</translation>
    </message>
    <message>
        <source>基准照片包含的人脸不能超过1个</source>
        <extracomment>messages::tooManyReferenceFaces</extracomment>
        <translation>The reference photo must not hold more than 1 face</translation>
    </message>
    <message>
        <source>打开人脸基准照片:</source>
        <extracomment>messages::referenceOpened</extracomment>
        <translation>Opened the reference photo: </translation>
    </message>
    <message>
        <source>基准照片人脸个数:</source>
        <extracomment>messages::referenceFaceCount</extracomment>
        <translation>Faces in the reference photo: </translation>
    </message>
    <message>
        <source>请选择一张包含清晰正面人脸的基准照片,人脸不小于100像素</source>
        <extracomment>messages::noUsableReferenceFace</extracomment>
        <translation>Please choose a reference photo with a clear frontal face at least 100 pixels wide</translation>
    </message>
    <message>
        <source>无法保存基准人脸，请检查工作目录后重新选取:</source>
        <extracomment>messages::referenceFaceNotStored</extracomment>
        <translation>Cannot store the reference face; check the working folder and choose again: </translation>
    </message>
    <message>
        <source>基准照片太大，请选择不超过5000万像素的照片:</source>
        <extracomment>messages::referenceTooLarge</extracomment>
        <translation>The reference photo is too large; choose a photo of at most 50 million pixels: </translation>
    </message>
    <message>
        <source>基准照片不是一个普通文件，无法读取:</source>
        <extracomment>messages::referenceNotAFile</extracomment>
        <translation>The reference photo is not a regular file and cannot be read: </translation>
    </message>
    <message numerus="yes">
        <source>AI开始整理照片，共%n张</source>
        <extracomment>messages::searchEntryLine</extracomment>
        <translation>
            <numerusform>AI started sorting %n photo</numerusform>
            <numerusform>AI started sorting %n photos</numerusform>
        </translation>
    </message>
    <message>
        <source>AI正在分析第%1张:%2</source>
        <extracomment>messages::analysingLine</extracomment>
        <translation>AI is analysing photo %1: %2</translation>
    </message>
    <message>
        <source>AI找到第%1张含有相似人脸的照片,已拷贝至%2</source>
        <extracomment>messages::foundCopiedLine</extracomment>
        <translation>AI found photo %1 with a similar face, copied to %2</translation>
    </message>
    <message>
        <source>AI找到第%1张含有相似人脸的照片,但未能拷贝至%2，原因：%3</source>
        <extracomment>messages::foundNotCopiedLine</extracomment>
        <translation>AI found photo %1 with a similar face, but could not copy it to %2, because: %3</translation>
    </message>
    <message>
        <source>拷贝目标不在输出照片的目录中</source>
        <extracomment>messages::copyTargetOutsideOutput</extracomment>
        <translation>the copy would lie outside the output folder</translation>
    </message>
    <message>
        <source>AI无法读取这张照片，已跳过:</source>
        <extracomment>messages::skippedUnreadable</extracomment>
        <translation>AI cannot read this photo, skipped: </translation>
    </message>
    <message>
        <source>AI跳过这张照片，它太窄，缩小后没有像素:</source>
        <extracomment>messages::skippedTooThin</extracomment>
        <translation>AI skipped this photo; it is so narrow that nothing is left when reduced: </translation>
    </message>
    <message numerus="yes">
        <source>AI智能照片整理完毕，共找到%n张相似人脸照片</source>
        <extracomment>messages::summaryLine</extracomment>
        <translation>
            <numerusform>AI photo sorting finished: found %n photo with a similar face</numerusform>
            <numerusform>AI photo sorting finished: found %n photos with a similar face</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>，其中%n张未能拷贝</source>
        <extracomment>messages::summaryCopyFailuresClause</extracomment>
        <translation>
            <numerusform>; %n of them could not be copied</numerusform>
            <numerusform>; %n of them could not be copied</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>；有%n个目录无法读取，已跳过</source>
        <extracomment>messages::summaryFoldersSkippedClause</extracomment>
        <translation>
            <numerusform>; %n folder could not be read and was skipped</numerusform>
            <numerusform>; %n folders could not be read and were skipped</numerusform>
        </translation>
    </message>
    <message>
        <source>AI无法读取这个目录，已跳过:</source>
        <extracomment>messages::folderSkipped</extracomment>
        <translation>AI cannot read this folder, skipped: </translation>
    </message>
    <message>
        <source>找不到人脸特征模型文件%1，请把它放在程序的工作目录中</source>
        <extracomment>messages::modelFileMissingLine</extracomment>
        <translation>Cannot find the face model file %1; put it in the program&apos;s working folder</translation>
    </message>
    <message>
        <source>无法加载人脸特征模型文件%1，它已损坏或不是本程序所需的模型：%2</source>
        <extracomment>messages::modelFileBrokenLine</extracomment>
        <translation>Cannot load the face model file %1; it is damaged or not the model this program needs: %2</translation>
    </message>
    <message>
        <source>无法读取保存的基准人脸，请重新选取一张包含人脸的基准照片</source>
        <extracomment>messages::referenceFaceUnreadable</extracomment>
        <translation>Cannot read the stored reference face; please choose a reference photo with a face again</translation>
    </message>
    <message>
        <source>人脸索引文件已损坏或不属于本程序，已改名保留为:</source>
        <extracomment>messages::faceIndexSetAside</extracomment>
        <translation>The face index file is damaged or not this program&apos;s; it was kept under the name: </translation>
    </message>
    <message>
        <source>人脸索引文件来自更新版本的程序，本次搜索不使用索引:</source>
        <extracomment>messages::faceIndexNewer</extracomment>
        <translation>The face index file comes from a newer version of the program; this search does not use it: </translation>
    </message>
    <message>
        <source>无法打开人脸索引文件，本次搜索不使用索引:</source>
        <extracomment>messages::faceIndexUnavailable</extracomment>
        <translation>Cannot open the face index file; this search does not use it: </translation>
    </message>
    <message>
        <source>无法读取人脸索引文件，本次搜索不再使用索引:</source>
        <extracomment>messages::faceIndexReadFailed</extracomment>
        <translation>Cannot read the face index file; this search no longer uses it: </translation>
    </message>
    <message>
        <source>无法写入人脸索引文件，本次搜索不再更新索引:</source>
        <extracomment>messages::faceIndexWriteFailed</extracomment>
        <translation>Cannot write the face index file; this search no longer updates it: </translation>
    </message>
    <message>
        <source>，原因：</source>
        <extracomment>messages::faceIndexReason</extracomment>
        <translation>, because: </translation>
    </message>
    <message>
        <source>AI跳过这张照片，它超过5000万像素的上限:</source>
        <extracomment>messages::skippedTooLarge</extracomment>
        <translation>AI skipped this photo; it exceeds the limit of 50 million pixels: </translation>
    </message>
    <message>
        <source>AI跳过这个文件，它不是一个普通文件:</source>
        <extracomment>messages::skippedNotAFile</extracomment>
        <translation>AI skipped this file; it is not a regular file: </translation>
    </message>
    <message>
        <source>AI无法识别这个名称的编码（不是UTF-8），已跳过:</source>
        <extracomment>messages::skippedUndecodableName</extracomment>
        <translation>AI cannot read the encoding of this name (not UTF-8), skipped: </translation>
    </message>
    <message>
        <source>AI找到第%1张含有相似人脸的照片,输出目录中已有同样的照片:%2</source>
        <extracomment>messages::foundAlreadyThereLine</extracomment>
        <translation>AI found photo %1 with a similar face; the output folder already holds the same photo: %2</translation>
    </message>
    <message numerus="yes">
        <source>；有%n张照片未能分析，已跳过</source>
        <extracomment>messages::summaryUnreadableClause</extracomment>
        <translation>
            <numerusform>; %n photo could not be analysed and was skipped</numerusform>
            <numerusform>; %n photos could not be analysed and were skipped</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>；有%n个名称无法识别，已跳过</source>
        <extracomment>messages::summaryNamesSkippedClause</extracomment>
        <translation>
            <numerusform>; %n name could not be read and was skipped</numerusform>
            <numerusform>; %n names could not be read and were skipped</numerusform>
        </translation>
    </message>
    <message>
        <source>；照片目录在搜索中已不存在</source>
        <extracomment>messages::summaryPhotoFolderGone</extracomment>
        <translation>; the photo folder disappeared during the search</translation>
    </message>
    <message numerus="yes">
        <source>AI照片整理已中断，还有%1张照片未分析，已找到%n张相似人脸照片</source>
        <extracomment>messages::interruptedSummaryLine</extracomment>
        <translation>
            <numerusform>AI photo sorting was interrupted with photos left to analyse: %1; found %n photo with a similar face</numerusform>
            <numerusform>AI photo sorting was interrupted with photos left to analyse: %1; found %n photos with a similar face</numerusform>
        </translation>
    </message>
    <message>
        <source>无法创建输出照片的目录:</source>
        <extracomment>messages::outputFolderNotCreated</extracomment>
        <translation>Cannot create the output folder: </translation>
    </message>
    <message>
        <source>无法写入输出照片的目录，请检查权限:</source>
        <extracomment>messages::outputFolderNotWritable</extracomment>
        <translation>Cannot write to the output folder; please check its permissions: </translation>
    </message>
    <message>
        <source>基准照片不存在:</source>
        <extracomment>messages::referenceMissing</extracomment>
        <translation>The reference photo does not exist: </translation>
    </message>
    <message>
        <source>无法读取基准照片，请检查权限:</source>
        <extracomment>messages::referenceUnreadable</extracomment>
        <translation>Cannot read the reference photo; please check its permissions: </translation>
    </message>
    <message>
        <source>人脸索引文件是一个符号链接，本次搜索不使用索引:</source>
        <extracomment>messages::faceIndexLink</extracomment>
        <translation>The face index file is a symbolic link; this search does not use it: </translation>
    </message>
    <message>
        <source>已分析 %1/%2 张  %3 张/秒  剩余 %4  找到 %5 张</source>
        <extracomment>messages::progressLine</extracomment>
        <translation>Analysed %1/%2  %3 photos/s  %4 left  found %5</translation>
    </message>
    <message>
        <source>已暂停：已分析 %1/%2 张  找到 %3 张，按“继续搜索”接着搜索</source>
        <extracomment>messages::progressPaused</extracomment>
        <translation>Paused: analysed %1/%2  found %3; press “Resume” to go on</translation>
    </message>
    <message>
        <source>%1时%2分</source>
        <extracomment>messages::progressHoursMinutes</extracomment>
        <translation>%1 h %2 min</translation>
    </message>
    <message>
        <source>%1分%2秒</source>
        <extracomment>messages::progressMinutesSeconds</extracomment>
        <translation>%1 min %2 s</translation>
    </message>
    <message>
        <source>%1秒</source>
        <extracomment>messages::progressSeconds</extracomment>
        <translation>%1 s</translation>
    </message>
    <message numerus="yes">
        <source>AI开始以精准模式整理照片，共%n张</source>
        <extracomment>messages::searchEntryAccurateLine</extracomment>
        <translation>
            <numerusform>AI started sorting %n photo in accurate mode</numerusform>
            <numerusform>AI started sorting %n photos in accurate mode</numerusform>
        </translation>
    </message>
    <message>
        <source>找不到或无法加载人脸特征点模型文件 shape_predictor_68_face_landmarks.dat，精准模式需要它（Debian 软件包 libdlib-data）</source>
        <extracomment>messages::landmarkModelMissing</extracomment>
        <translation>Cannot find or load the face landmark model file shape_predictor_68_face_landmarks.dat, which the accurate mode needs (Debian package libdlib-data)</translation>
    </message>
    <message>
        <source>找不到人脸数据文件 %1 和 %2，已查找这些目录:</source>
        <extracomment>messages::dataFilesNotFound</extracomment>
        <translation>Cannot find the face data files %1 and %2; looked in these folders:</translation>
    </message>
    <message>
        <source>
  %1 缺少 %2</source>
        <extracomment>messages::dataFilesMissingIn</extracomment>
        <translation>
  %1 lacks %2</translation>
    </message>
    <message>
        <source>
可用 --data 指定存放这两个文件的目录</source>
        <extracomment>messages::dataFilesHint</extracomment>
        <translation>
--data names the folder that holds both files</translation>
    </message>
    <message>
        <source>AI提示您</source>
        <extracomment>messages::hintTitle</extracomment>
        <translation>AI tip</translation>
    </message>
    <message>
        <source>已成功完成</source>
        <extracomment>messages::completedTitle</extracomment>
        <translation>Completed</translation>
    </message>
    <message>
        <source>正在搜索照片，请等待本次搜索完成，或暂停后再重新开始</source>
        <extracomment>messages::searchAlreadyRunning</extracomment>
        <translation>A search is running; wait until it is finished, or pause it before starting again</translation>
    </message>
    <message>
        <source>正在搜索照片，请等待本次搜索完成，或暂停后再选取基准照片</source>
        <extracomment>messages::referenceDuringSearch</extracomment>
        <translation>A search is running; wait until it is finished, or pause it before choosing a reference photo</translation>
    </message>
    <message>
        <source>暂停搜索</source>
        <extracomment>messages::pauseCaption</extracomment>
        <translation>Pause</translation>
    </message>
    <message>
        <source>继续搜索</source>
        <extracomment>messages::resumeCaption</extracomment>
        <translation>Resume</translation>
    </message>
    <message>
        <source>暂停后照片目录、输出目录、基准人脸或精准模式已更改。
要按现在的设置开始新的搜索，还是按原来的设置继续搜索？</source>
        <extracomment>messages::resumeWithChangedForm</extracomment>
        <translation>The photo folder, the output folder, the reference face or the accurate mode changed during the pause.
Start a new search with the settings as they are now, or go on with the paused search as it began?</translation>
    </message>
    <message>
        <source>开始新的搜索</source>
        <extracomment>messages::startNewSearch</extracomment>
        <translation>Start a new search</translation>
    </message>
    <message>
        <source>继续原来的搜索</source>
        <extracomment>messages::continueSearch</extracomment>
        <translation>Go on with the paused search</translation>
    </message>
    <message>
        <source>沿用上次的基准人脸:</source>
        <extracomment>messages::lastReferenceOffered</extracomment>
        <translation>Using the last reference face again: </translation>
    </message>
    <message>
        <source>基准</source>
        <extracomment>messages::referenceWindow</extracomment>
        <translation>Reference</translation>
    </message>
    <message>
        <source>匹配</source>
        <extracomment>messages::matchWindow</extracomment>
        <translation>Match</translation>
    </message>
    <message>
        <source>支持作者,1元不嫌少,10元不嫌多:) 官网 </source>
        <extracomment>messages::supportWindowTitle</extracomment>
        <translation>Support the makers, every coin helps :) Website </translation>
    </message>
    <message>
        <source>找不到支持作者的图片:</source>
        <extracomment>messages::supportPictureMissing</extracomment>
        <translation>Cannot find the support picture: </translation>
    </message>
    <message>
        <source>Sortivo整理的照片</source>
        <extracomment>messages::defaultOutputFolderName</extracomment>
        <translation>Photos sorted by Sortivo</translation>
    </message>
    <message>
        <source>打开输出目录</source>
        <extracomment>messages::openOutputFolder</extracomment>
        <translation>Open output folder</translation>
    </message>
    <message>
        <source>选取一张包含人脸的基准照片</source>
        <extracomment>messages::referenceDialogCaption</extracomment>
        <translation>Choose a reference photo with a face</translation>
    </message>
    <message>
        <source>精准</source>
        <extracomment>messages::accurateControl</extracomment>
        <translation>Fine</translation>
    </message>
    <message>
        <source>正在搜索照片，请等待本次搜索完成，或暂停后再切换精准模式</source>
        <extracomment>messages::accurateDuringSearch</extracomment>
        <translation>A search is running; wait until it is finished, or pause it before switching the accurate mode</translation>
    </message>
    <message>
        <source>精准模式</source>
        <extracomment>messages::accurateControlName</extracomment>
        <translation>Accurate mode</translation>
    </message>
    <message>
        <source>设置文件不是一个普通文件，已忽略，本次不记住目录:</source>
        <extracomment>messages::settingsFileIgnored</extracomment>
        <translation>The settings file is not a regular file; it is ignored, and no folder is remembered this time: </translation>
    </message>
    <message>
        <source>这不是 Debian 软件包 libdlib-data 的人脸特征点模型文件，已跳过:</source>
        <extracomment>messages::landmarkModelUnknown</extracomment>
        <translation>Not the facial landmark model of the Debian package libdlib-data; passed over: </translation>
    </message>
    <message>
        <source>正在分析基准照片，请稍候…</source>
        <extracomment>messages::analysingReference</extracomment>
        <translation>Analysing the reference photo, please wait…</translation>
    </message>
    <message>
        <source>这张基准照片未被采用:%1（%2）</source>
        <extracomment>messages::referenceLeftOut</extracomment>
        <translation>This reference photo was left out: %1 (%2)</translation>
    </message>
    <message>
        <source>没有一张基准照片可用</source>
        <extracomment>messages::noReferenceAccepted</extracomment>
        <translation>None of the reference photos can be used</translation>
    </message>
    <message>
        <source>AI已把每张照片的拷贝记录追加到:%1</source>
        <extracomment>messages::copyRecordLine</extracomment>
        <translation>The record of the copies (where each photo was copied from) was appended to: %1</translation>
    </message>
    <message>
        <source>无法写入拷贝记录:</source>
        <extracomment>messages::copyRecordNotWritten</extracomment>
        <translation>The record of the copies could not be written:</translation>
    </message>
    <message>
        <source>AI在这张照片中找到:%1</source>
        <extracomment>messages::peopleFoundLine</extracomment>
        <translation>Found on this photo: %1</translation>
    </message>
    <message>
        <source>、</source>
        <extracomment>messages::nameSeparator</extracomment>
        <translation>, </translation>
    </message>
    <message numerus="yes">
        <source>；%1 %n张</source>
        <extracomment>messages::summaryPersonClause</extracomment>
        <translation>
            <numerusform>; %1: %n photo</numerusform>
            <numerusform>; %1: %n photos</numerusform>
        </translation>
    </message>
    <message>
        <source>基准人物:%1</source>
        <extracomment>messages::personReferencesLine</extracomment>
        <translation>Reference person: %1</translation>
    </message>
    <message>
        <source>这个人没有可用的基准照片，已略过:%1</source>
        <extracomment>messages::personLeftOut</extracomment>
        <translation>None of this person&apos;s reference photos can be used; left out: %1</translation>
    </message>
    <message>
        <source>要搜索的照片目录不存在:</source>
        <extracomment>messages::photoFolderMissing</extracomment>
        <translation>The photo folder to search does not exist: </translation>
    </message>
    <message>
        <source>要搜索的照片目录不是一个目录:</source>
        <extracomment>messages::photoFolderNotAFolder</extracomment>
        <translation>The photo folder to search is not a folder: </translation>
    </message>
    <message>
        <source>无法读取这张基准照片，它已损坏或不是照片:</source>
        <extracomment>messages::referencePhotoUndecodable</extracomment>
        <translation>This reference photo cannot be read; it is damaged or not a photo: </translation>
    </message>
    <message>
        <source>这张基准照片是%1格式，只有精准模式能读取:%2</source>
        <extracomment>messages::referenceFormatNotRead</extracomment>
        <translation>This reference photo is a %1 photo, which only the accurate mode reads: %2</translation>
    </message>
    <message>
        <source>精准模式能在这张照片中找到一张可用的人脸，</source>
        <extracomment>messages::anotherRoadFindsFace</extracomment>
        <translation>The accurate mode finds one usable face on this photo. </translation>
    </message>
    <message>
        <source>请加上 --accurate 再试一次</source>
        <extracomment>messages::tryAccurateOption</extracomment>
        <translation>Try again with --accurate</translation>
    </message>
    <message numerus="yes">
        <source>另有%n张HEIF或WebP格式的照片，标准模式不读取，已略过；精准模式可以搜索它们</source>
        <extracomment>messages::formatLeftOutLine</extracomment>
        <translation>
            <numerusform>%n HEIF or WebP photo was left out, as the standard mode does not read these formats; the accurate mode searches them</numerusform>
            <numerusform>%n HEIF or WebP photos were left out, as the standard mode does not read these formats; the accurate mode searches them</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>；有%n张HEIF或WebP格式的照片未搜索，精准模式可以搜索它们</source>
        <extracomment>messages::summaryFormatLeftOutClause</extracomment>
        <translation>
            <numerusform>; %n HEIF or WebP photo was not searched (the accurate mode searches it)</numerusform>
            <numerusform>; %n HEIF or WebP photos were not searched (the accurate mode searches them)</numerusform>
        </translation>
    </message>
    <message>
        <source>系统中没有能打开它的程序，请手动打开:</source>
        <extracomment>messages::desktopCannotOpen</extracomment>
        <translation>No program on this system can open it; please open it yourself: </translation>
    </message>
    <message>
        <source>图片文件(%1)</source>
        <extracomment>messages::referenceDialogFilter</extracomment>
        <translation>Image files (%1)</translation>
    </message>
    <message>
        <source>请勾选“精准”后重新选择这张照片</source>
        <extracomment>messages::tryAccurateControl</extracomment>
        <translation>Tick “Fine” and choose this photo again</translation>
    </message>
    <message>
        <source>精准模式：对齐人脸后再比较，能找到更多同一人的照片，错拷更少；但分析每张照片的时间可能比标准模式长（多数电脑上约为1到1.4倍，不支持AVX2的旧处理器上约为2到3倍）</source>
        <extracomment>messages::accurateControlTip</extracomment>
        <translation>Fine search, the accurate mode: faces are aligned before they are compared, which finds more photos of the person with fewer wrong copies, but each photo may take longer than in the standard mode (about 1 to 1.4 times as long on most computers, 2 to 3 times on older processors without AVX2)</translation>
    </message>
</context>
<context>
    <name>Widget</name>
    <message>
        <source>Sortivo 智能人脸识别照片整理专家 - Velmarin专业版V1.0</source>
        <translation>Sortivo Smart Face Photo Sorter - Velmarin Professional Edition V1.0</translation>
    </message>
    <message>
        <source>选择照片目录</source>
        <translation>Choose photo folder</translation>
    </message>
    <message>
        <source>打开对话框，选择要搜索的照片目录（包括子目录）</source>
        <translation>Opens a dialog to choose the photo folder to search (subfolders included)</translation>
    </message>
    <message>
        <source>1选择照片目录：</source>
        <translation>1 Choose photo folder:</translation>
    </message>
    <message>
        <source>照片目录</source>
        <translation>Photo folder</translation>
    </message>
    <message>
        <source>要搜索的照片目录的路径，按回车确认</source>
        <translation>The path of the photo folder to search; Enter takes it</translation>
    </message>
    <message>
        <source>照片显示区</source>
        <translation>Photo</translation>
    </message>
    <message>
        <source>显示正在分析的照片，人脸用绿框标出</source>
        <translation>Shows the photo being analysed, its faces framed in green</translation>
    </message>
    <message>
        <source>搜索日志</source>
        <translation>Search log</translation>
    </message>
    <message>
        <source>逐行显示搜索的进度和结果</source>
        <translation>The progress and results of the search, one line each</translation>
    </message>
    <message>
        <source>选取基准照片</source>
        <translation>Choose reference photo</translation>
    </message>
    <message>
        <source>选择一张只有一张清晰正面人脸的照片，找的就是这个人</source>
        <translation>Choose a photo with exactly one clear frontal face: the person to look for</translation>
    </message>
    <message>
        <source>3选取一张包含人脸的基准照片</source>
        <translation>3 Pick reference photo</translation>
    </message>
    <message>
        <source>开始搜索</source>
        <translation>Start search</translation>
    </message>
    <message>
        <source>在照片目录中搜索与基准人脸相似的照片，并拷贝到输出目录</source>
        <translation>Searches the photo folder for photos with a face like the reference face and copies them into the output folder</translation>
    </message>
    <message>
        <source>4开始搜索并输出照片</source>
        <translation>4 Search and copy</translation>
    </message>
    <message>
        <source>暂停或继续搜索</source>
        <translation>Pause or resume search</translation>
    </message>
    <message>
        <source>在当前照片分析完后暂停搜索，再按一次继续</source>
        <translation>Pauses the search after the photo in hand; press again to go on</translation>
    </message>
    <message>
        <source>暂停搜索</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>结束程序</source>
        <translation>Ends the program</translation>
    </message>
    <message>
        <source>支持作者</source>
        <translation>Support</translation>
    </message>
    <message>
        <source>显示支持作者的图片</source>
        <translation>Shows how to support the makers</translation>
    </message>
    <message>
        <source>选择输出目录</source>
        <translation>Choose output folder</translation>
    </message>
    <message>
        <source>打开对话框，选择接收照片拷贝的目录</source>
        <translation>Opens a dialog to choose the folder that receives the copies</translation>
    </message>
    <message>
        <source>2选择输出目录：</source>
        <translation>2 Choose output folder:</translation>
    </message>
    <message>
        <source>输出目录</source>
        <translation>Output folder</translation>
    </message>
    <message>
        <source>接收照片拷贝的目录的路径，按回车确认</source>
        <translation>The path of the folder that receives the copies; Enter takes it</translation>
    </message>
    <message>
        <source>搜索进度</source>
        <translation>Search progress</translation>
    </message>
    <message>
        <source>已分析的张数、速度、剩余时间和找到的张数</source>
        <translation>Photos analysed, speed, time left and photos found</translation>
    </message>
</context>
</TS>
