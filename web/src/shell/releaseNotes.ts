import type { ReleaseEntry } from '../board/types';

// The program's version history, newest first, as one text with CR LF line
// ends: a title line, then per version a "## x.y.z" line, an empty line and
// one "- " line per item. The first section is always the running version.

export const ReleaseNotes = `# 版本更新记录

## 0.7.0

- 支持检查及安装在线更新。发现新版时，左下角设置按钮上方显示下载入口。首次使用此功能需要手动覆盖安装 0.7.0。

## 0.6.5

- 设置页新增“数据管理”，可在备份后清空本机空间。
- 清空前列出将删除的任务、子任务和历史记录数量。

## 0.6.4

- 修复登录后首次同步偶尔重复提示冲突的问题。
- 同步失败时在同步按钮上显示原因。

## 0.6.3

- 注册和重置密码时，输入后在新密码框右侧悬浮显示三段复杂度提示，清空后隐藏。
- 统一新密码和确认密码输入框的字号和尺寸。

## 0.6.2

- 重置密码改为邮箱验证码方式。

## 0.6.1

- 同步冲突对话框逐项列出有差异的内容。
- 修复网络断开后同步按钮一直转动的问题。

## 0.6.0

- 新增账号登录与同步，同一账号的多台电脑共享任务。
- 登录后可将本机任务导入账号空间，本机数据保留。

## 0.5.15

- 关闭应用前等待正在保存的修改写入完成。
- 修复退出时偶尔丢失最后一次修改的问题。

## 0.5.14

- 任务卡片有未保存的修改时，关闭应用前会先询问。

## 0.5.13

- 托盘菜单新增“退出”。
- 再次打开程序时显示已经打开的窗口。

## 0.5.12

- 修复多显示器环境下窗口恢复到已断开屏幕的问题。

## 0.5.11

- 高缩放比例的屏幕上恢复窗口尺寸更准确。

## 0.5.10

- 鼓励语支持自定义内容，每行一句。
- 可设置鼓励语的轮换间隔。

## 0.5.9

- 顶部显示日期、时间和一句鼓励语。

## 0.5.8

- 点击缩小按钮时可选择最小化到任务栏或隐藏到系统托盘。
- 可勾选记住缩小方式，之后在设置页修改。

## 0.5.7

- 新增窗口背景颜色和透明度调节。
- 深色背景下文字自动变浅。

## 0.5.6

- 贴边收起后，鼠标移回边缘即可展开窗口。

## 0.5.5

- 新增贴边收起：将窗口拖到屏幕左、右或上方边缘即可收起。

## 0.5.4

- 新增窗口置顶按钮。

## 0.5.3

- 修复跨过午夜后“今日”和“明日”没有及时切换的问题。
- 每次启动记录使用日期，历史按天整理。

## 0.5.2

- 已完成任务可以收起，每个栏目分别记住。

## 0.5.1

- 四象限视图中可把任务拖到另一个象限，调整重要和紧急标记。

## 0.5.0

- 新增四象限视图，按重要和紧急程度分组显示未完成的任务。
- 可在列表和四象限之间切换，选择会被记住。

## 0.4.21

- 修复拖动排序后偶尔恢复原来顺序的问题。

## 0.4.20

- 子任务可以拖动调整顺序。

## 0.4.19

- 任务可以拖动调整顺序。
- 拖动时显示放下的位置。

## 0.4.18

- 删除已安排日期的任务时，可以改为移回任务池。

## 0.4.17

- 删除任务和子任务前需要确认。

## 0.4.16

- 在任务卡片中按回车可连续添加子任务。

## 0.4.15

- 任务新增截止日期，列表中显示简短日期。
- 修复截止日期在部分时区提前一天显示的问题。

## 0.4.14

- 任务可添加备注，在列表中展开查看。

## 0.4.13

- 新增任务分类，可按分类筛选任务。
- 分类标签显示在任务标题旁。

## 0.4.12

- 保存失败时保留未保存的修改，并提供“重试保存”。
- 列表标题旁显示正在保存的提示。

## 0.4.11

- 修改按发生顺序写入，后写的修改不会被先写的覆盖。

## 0.4.10

- 修复连续点击保存时产生两个相同任务的问题。

## 0.4.9

- 历史记录每天新增、完成和删除的任务。
- 历史记录保留子任务的变化。

## 0.4.8

- 勾选全部子任务后，任务自动标记为完成。

## 0.4.7

- 取消勾选任一子任务时，任务恢复为未完成。

## 0.4.6

- 子任务列表可以收起和展开。

## 0.4.5

- 新增子任务，可在任务下直接添加。
- 显示子任务的完成进度。

## 0.4.4

- 对话框打开时，Tab 键只在对话框内切换。

## 0.4.3

- 按 Esc 可关闭任务卡片。

## 0.4.2

- 修复输入法选字时按回车提前保存的问题。

## 0.4.1

- 打开任务卡片时自动聚焦标题输入框。

## 0.4.0

- 新建和编辑任务改用任务卡片，集中填写标题、日期和备注。
- 在任务卡片中可直接安排到今日、明日或任务池。

## 0.3.2

- 修复任务池中已完成任务顺序混乱的问题。

## 0.3.1

- 修复窗口缩到最小时按钮被遮挡的问题。

## 0.3.0

- 新增任务池，存放尚未安排日期的任务。
- 任务可在今日、明日和任务池之间移动。

## 0.2.10

- 加快启动速度。

## 0.2.9

- 修复部分电脑上首次启动时窗口位置偏移的问题。

## 0.2.8

- 下次启动时恢复窗口的位置和大小。
- 窗口超出屏幕时自动移回可见区域。

## 0.2.7

- 首次启动时窗口显示在屏幕中央。

## 0.2.6

- 新增“明日”栏目，可提前安排第二天的任务。

## 0.2.5

- 过了午夜，“明日”的任务自动出现在“今日”。

## 0.2.4

- 已完成的任务移到列表底部。
- 修复勾选完成后偶尔没有保存的问题。

## 0.2.3

- 调整列表字号和行距，长标题自动换行。

## 0.2.2

- 程序只运行一个，重复打开时显示已有的窗口。

## 0.2.1

- 新增系统托盘图标，点击可重新打开窗口。
- 关闭窗口前询问是否退出。

## 0.2.0

- 改为无边框窗口，拖动顶部即可移动。
- 窗口可以调整大小。

## 0.1.4

- 修复任务标题含特殊字符时无法保存的问题。

## 0.1.3

- 任务保存在本机，关闭后再打开不会丢失。

## 0.1.2

- 可以勾选完成任务。

## 0.1.1

- 修复删除任务后列表没有刷新的问题。

## 0.1.0

- 第一个版本：记录今天要做的事。
- 可以新建、修改和删除任务。
`.replace(/\r?\n/g, '\r\n');

/**
 * Splits a history text into its version sections: the text is cut before
 * every line that starts with "## " and the part before the first cut is
 * dropped; in each section the first line, trimmed, is the version and every
 * line that starts with "- " is an item. Other lines are ignored.
 */
export function parseReleaseNotes(text: string): ReleaseEntry[] {
  // The first piece is what stands before the first heading.
  return text
    .split(/^## /m)
    .slice(1)
    .map((section) => {
      const [heading, ...lines] = section.split(/\r?\n/);
      return {
        version: heading.trim(),
        items: lines.filter((line) => line.startsWith('- ')).map((line) => line.slice(2)),
      };
    });
}

export const releaseHistory: readonly ReleaseEntry[] = parseReleaseNotes(ReleaseNotes);

const VERSION = /^(\d+)\.(\d+)\.(\d+)$/;

/**
 * Orders two version texts of the form major.minor.patch (decimal digits
 * only): positive when a is newer, negative when b is, 0 when they are equal
 * or either text has another form.
 */
export function compareVersions(a: string, b: string): number {
  const left = VERSION.exec(a);
  const right = VERSION.exec(b);
  if (!left || !right) return 0;
  for (let i = 1; i <= 3; i += 1) {
    // By value, exactly, however many digits a part has.
    const difference = BigInt(left[i]) - BigInt(right[i]);
    if (difference !== 0n) return Number(difference);
  }
  return 0;
}
