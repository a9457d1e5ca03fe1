<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>CCaptureDlg</name>
    <message>
        <source>没有可用的工作文件夹</source>
        <translation>no working folder is available</translation>
    </message>
</context>
<context>
    <name>CPreviewDlg</name>
    <message>
        <source>复制到QQ</source>
        <translation>Copy GIF</translation>
    </message>
    <message>
        <source>保存到...</source>
        <translation>Save as...</translation>
    </message>
    <message>
        <source>复制后，您可以用 Ctrl+V 将动画粘贴到 QQ 聊天窗口</source>
        <translation>Once copied, Ctrl+V pastes the animation into a chat window</translation>
    </message>
    <message>
        <source>没有可保存的GIF动画。</source>
        <translation>There is no GIF animation to save.</translation>
    </message>
    <message>
        <source>保存失败：“%1”位于 Vimora 的临时工作文件夹“%2”中，该文件夹在程序关闭时会被删除，请保存到其他文件夹</source>
        <translation>Not saved: &quot;%1&quot; is in Vimora&apos;s temporary working folder &quot;%2&quot;, which is removed when the program closes. Please save to another folder</translation>
    </message>
    <message>
        <source>保存失败：</source>
        <translation>Not saved: </translation>
    </message>
</context>
<context>
    <name>OptionsMenu</name>
    <message>
        <source>20帧/秒</source>
        <translation>20 frames/s</translation>
    </message>
    <message>
        <source>15帧/秒</source>
        <translation>15 frames/s</translation>
    </message>
    <message>
        <source>10帧/秒</source>
        <translation>10 frames/s</translation>
    </message>
    <message>
        <source>5帧/秒</source>
        <translation>5 frames/s</translation>
    </message>
    <message>
        <source>1帧/秒</source>
        <translation>1 frame/s</translation>
    </message>
    <message>
        <source>视频尺寸的100%</source>
        <translation>100% of the video size</translation>
    </message>
    <message>
        <source>视频尺寸的75%</source>
        <translation>75% of the video size</translation>
    </message>
    <message>
        <source>视频尺寸的50%</source>
        <translation>50% of the video size</translation>
    </message>
    <message>
        <source>视频尺寸的40%</source>
        <translation>40% of the video size</translation>
    </message>
    <message>
        <source>视频尺寸的30%</source>
        <translation>30% of the video size</translation>
    </message>
    <message>
        <source>视频尺寸的20%</source>
        <translation>20% of the video size</translation>
    </message>
    <message>
        <source>视频尺寸的10%</source>
        <translation>10% of the video size</translation>
    </message>
    <message>
        <source>抓取视频的频率</source>
        <translation>Capture rate</translation>
    </message>
    <message>
        <source>生成GIF文件的帧频</source>
        <translation>GIF frame rate</translation>
    </message>
    <message>
        <source>缩小GIF文件的尺寸</source>
        <translation>GIF size</translation>
    </message>
    <message>
        <source>关于...</source>
        <translation>About...</translation>
    </message>
</context>
<context>
    <name>SaveFile</name>
    <message>
        <source>“%1”是其他用户（uid %2）在所有人都可写的共享文件夹“%3”中创建的符号链接，为防止它被用来覆盖您的文件，不会跟随它</source>
        <translation>&quot;%1&quot; is a symbolic link that another user (uid %2) made in the shared folder &quot;%3&quot;, which everyone may write to; it is not followed, so that it cannot be used to overwrite your files</translation>
    </message>
    <message>
        <source>无法写入“%1”（%2）</source>
        <translation>cannot write &quot;%1&quot; (%2)</translation>
    </message>
    <message>
        <source>这是一个文件夹</source>
        <translation>this is a folder</translation>
    </message>
    <message>
        <source>这不是普通文件</source>
        <translation>this is not a regular file</translation>
    </message>
    <message>
        <source>“%1”是其他用户创建的链接，为防止它被用来覆盖您的文件，不会跟随它</source>
        <translation>&quot;%1&quot; is a link that another user made; it is not followed, so that it cannot be used to overwrite your files</translation>
    </message>
</context>
<context>
    <name>StartStopKey</name>
    <message>
        <source>开始/停止录制</source>
        <translation>Start/stop recording</translation>
    </message>
</context>
<context>
    <name>texts</name>
    <message>
        <source>无法录制：</source>
        <translation>Cannot record: </translation>
    </message>
    <message>
        <source>录制已自动停止，已录下的画面仍然保留：</source>
        <translation>The recording stopped by itself; what was recorded is kept: </translation>
    </message>
    <message>
        <source>录制已自动停止，没有录下任何画面：</source>
        <translation>The recording stopped by itself; nothing was recorded: </translation>
    </message>
    <message>
        <source>无法写入GIF文件：</source>
        <translation>Cannot write the GIF file: </translation>
    </message>
    <message>
        <source>抓取画面</source>
        <translation>grabbing the screen</translation>
    </message>
    <message>
        <source>生成GIF</source>
        <translation>making the GIF</translation>
    </message>
    <message>
        <source>处理命令</source>
        <translation>handling a command</translation>
    </message>
    <message>
        <source>之前录下的 %1 帧都保留着。</source>
        <translation> The %1 frames recorded before are all kept.</translation>
    </message>
    <message>
        <source>无法创建临时文件夹（%1）。</source>
        <translation>The temporary folder cannot be created (%1).</translation>
    </message>
    <message>
        <source>无法在临时文件夹 %1 中保存录下的画面。</source>
        <translation>The recording cannot be kept in the temporary folder %1.</translation>
    </message>
    <message>
        <source>无法打开屏幕，找不到可以录制的屏幕。</source>
        <translation>The screen cannot be opened: there is no screen to record.</translation>
    </message>
    <message>
        <source>已取消屏幕共享，没有录下任何画面。</source>
        <translation>Screen sharing was cancelled; nothing was recorded.</translation>
    </message>
    <message>
        <source>没有人回应桌面的屏幕共享对话框，没有录下任何画面。</source>
        <translation>Nobody answered the desktop&apos;s screen sharing dialog; nothing was recorded.</translation>
    </message>
    <message>
        <source>这个桌面没有提供屏幕共享门户，无法录制屏幕。请安装 xdg-desktop-portal 和桌面对应的后端：GNOME 用 xdg-desktop-portal-gnome，KDE Plasma 用 xdg-desktop-portal-kde，sway 等 wlroots 桌面用 xdg-desktop-portal-wlr。</source>
        <translation>This desktop offers no screen-cast portal, so the screen cannot be recorded. Please install xdg-desktop-portal and the back end of your desktop: xdg-desktop-portal-gnome for GNOME, xdg-desktop-portal-kde for KDE Plasma, xdg-desktop-portal-wlr for sway and other wlroots desktops.</translation>
    </message>
    <message>
        <source>屏幕共享已经结束（可能是在桌面上停止了共享，或者桌面会话已结束），或者与屏幕的连接已经断开。</source>
        <translation>Screen sharing has ended (sharing may have been stopped on the desktop, or the desktop session ended), or the connection to the screen was lost.</translation>
    </message>
    <message>
        <source>屏幕无法开始录制。</source>
        <translation>The screen could not start recording.</translation>
    </message>
    <message>
        <source>无法抓取屏幕画面。</source>
        <translation>The screen cannot be grabbed.</translation>
    </message>
    <message>
        <source>临时文件夹 %1 所在的磁盘快满了</source>
        <translation>The disk of the temporary folder %1 is nearly full</translation>
    </message>
    <message>
        <source>：剩余 %1，共 %2</source>
        <translation>: %1 free of %2</translation>
    </message>
    <message>
        <source>。录制会在磁盘剩余空间少于 %1 和磁盘大小的 %2% 中较大者之前停止</source>
        <translation>. Recording stops before the free space falls below %1 or %2% of the disk, whichever is larger</translation>
    </message>
    <message>
        <source>（这里是 %1）</source>
        <translation> (here %1)</translation>
    </message>
    <message>
        <source>。</source>
        <translation>.</translation>
    </message>
    <message>
        <source>无法把录下的画面写入临时文件夹 %1（%2）。</source>
        <translation>The recording cannot be written to the temporary folder %1 (%2).</translation>
    </message>
    <message>
        <source>无法保存录下的画面。</source>
        <translation>The recording cannot be kept.</translation>
    </message>
    <message>
        <source>%1时内存不足。</source>
        <translation>Out of memory while %1.</translation>
    </message>
    <message>
        <source>%1时出错。</source>
        <translation>Something went wrong while %1.</translation>
    </message>
    <message>
        <source>按这个比例，GIF 将是 %1 × %2 像素，而 GIF 的边长最多 %3 像素。请选择小一些的比例。</source>
        <translation>At this size the GIF would be %1 × %2 pixels, but a GIF&apos;s side is at most %3 pixels. Please choose a smaller size.</translation>
    </message>
    <message>
        <source>按这个比例，GIF 的一帧（%1 × %2 像素）太大，无法处理。请选择小一些的比例。</source>
        <translation>At this size one frame of the GIF (%1 × %2 pixels) is too large to handle. Please choose a smaller size.</translation>
    </message>
    <message>
        <source>按这个比例生成 GIF 需要 %1 内存，而可用的只有 %2；比例小一些，需要的内存就少。</source>
        <translation>A GIF of this size needs %1 of memory, but only %2 is available; a smaller size needs less.</translation>
    </message>
    <message>
        <source>GIF 文件没有写成，录下的画面仍然保留，可以再试一次。</source>
        <translation>The GIF file was not written. The recording is kept: you can try again.</translation>
    </message>
    <message>
        <source>GIF 的生成已中止，录下的画面仍然保留，可以再试一次。</source>
        <translation>Making the GIF was stopped. The recording is kept: you can try again.</translation>
    </message>
    <message>
        <source>录下的每一帧都是全黑的。可能是视频受到保护、不允许截屏，或者本程序看不到这个桌面会话的屏幕（例如没有屏幕共享门户的 Wayland 会话）。</source>
        <translation>Every recorded frame is all black. The video may be protected against screenshots, or this program cannot see the screen of this desktop session (for example a Wayland session without a screen-cast portal).</translation>
    </message>
    <message>
        <source>开始/停止录制的快捷键 %1 已被其他程序占用。</source>
        <translation>The start/stop recording key %1 is taken by another program.</translation>
    </message>
    <message>
        <source>这个键盘上没有开始/停止录制的快捷键 %1。</source>
        <translation>This keyboard has no start/stop recording key %1.</translation>
    </message>
    <message>
        <source>请用“开始”和“停止”按钮录制，或者在 pelasi.ini 的 [Keys] 节中用 StartStop 换一个快捷键（留空则不用快捷键）。</source>
        <translation> Please record with the Start and Stop buttons, or choose another key with StartStop in the [Keys] section of pelasi.ini (empty for no key).</translation>
    </message>
    <message>
        <source>正在生成GIF文件中，请稍后退出...</source>
        <translation>A GIF file is being made; please exit later...</translation>
    </message>
    <message>
        <source>无法创建GIF文件：</source>
        <translation>Cannot create the GIF file: </translation>
    </message>
    <message>
        <source>录制引擎没有运行，无法开始录制。</source>
        <translation>The recording engine is not running, so recording cannot start.</translation>
    </message>
    <message>
        <source>无法创建临时文件夹，将不能生成GIF文件：</source>
        <translation>The temporary folder cannot be created, so no GIF file can be made: </translation>
    </message>
</context>
</TS>
