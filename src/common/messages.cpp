#include "common/messages.h"

namespace vantilo::msg {
namespace {

Text with_cause(std::string_view prefix, std::string_view cause) {
    std::string text(prefix);
    text += ": ";
    text += cause;
    return Unexpected(Failure{std::move(text)});
}

Text plain(std::string_view text) { return Unexpected(Failure{std::string(text)}); }

}  // namespace

Text file_not_found(std::string_view path) { return with_cause("文件不存在", path); }
Text file_open(std::string_view cause) { return with_cause("无法打开文件", cause); }
Text file_read(std::string_view cause) { return with_cause("读取文件失败", cause); }
Text file_metadata(std::string_view cause) { return with_cause("读取文件信息失败", cause); }
Text file_create(std::string_view cause) { return with_cause("创建文件失败", cause); }
Text output_dir_create(std::string_view cause) { return with_cause("创建输出目录失败", cause); }
Text export_file_metadata(std::string_view cause) { return with_cause("读取导出文件信息失败", cause); }
Text output_file_metadata(std::string_view cause) { return with_cause("读取输出文件信息失败", cause); }

Text format_unrecognised() { return plain("无法识别图片格式"); }
Text format_detect(std::string_view cause) { return with_cause("无法识别图片格式", cause); }
Text decode(std::string_view cause) { return with_cause("图片解码失败", cause); }
Text dimensions(std::string_view cause) { return with_cause("读取图片尺寸失败", cause); }

Text png_encode(std::string_view cause) { return with_cause("PNG 编码失败", cause); }
Text jpeg_encode(std::string_view cause) { return with_cause("JPEG 编码失败", cause); }
Text webp_encode(std::string_view cause) { return with_cause("WebP 编码失败", cause); }
Text gif_encode(std::string_view cause) { return with_cause("GIF 编码失败", cause); }
Text bmp_encode(std::string_view cause) { return with_cause("BMP 编码失败", cause); }
Text tiff_encode(std::string_view cause) { return with_cause("TIFF 编码失败", cause); }

Text crop_size_zero() { return plain("裁剪区域宽高必须大于 0"); }
Text crop_out_of_bounds() { return plain("裁剪区域超出图片边界"); }
Text target_size_invalid() { return plain("目标宽高必须为正整数"); }
Text slice_region_invalid() { return plain("切片区域无效"); }
Text image_too_large(std::string_view cause) { return with_cause("图片尺寸过大", cause); }

Text config_read(std::string_view cause) { return with_cause("读取配置文件失败", cause); }
Text config_damaged(std::string_view cause) { return with_cause("配置文件解析失败，已备份", cause); }
Text config_serialise(std::string_view cause) { return with_cause("配置序列化失败", cause); }
Text config_write(std::string_view cause) { return with_cause("写入配置文件失败", cause); }

Text slice_name_outside(std::string_view file_name) { return with_cause("切片文件名指向输出目录之外", file_name); }
Text slice_too_large(std::string_view cause) { return with_cause("切片尺寸过大", cause); }
Text slice_cancelled() { return plain("已取消"); }

Text resize_failed(std::string_view cause) { return with_cause("图片缩放失败", cause); }

Text page_data_read(std::string_view cause) { return with_cause("读取页面数据失败", cause); }
Text page_data_write(std::string_view cause) { return with_cause("写入页面数据失败", cause); }
Text page_data_remove(std::string_view cause) { return with_cause("删除页面数据失败", cause); }
Text page_data_list(std::string_view cause) { return with_cause("列出页面数据失败", cause); }
std::string cause_too_large(std::uint64_t size, std::uint64_t limit) {
    return "文件过大（" + std::to_string(size) + " 字节，上限 " + std::to_string(limit >> 20) + " MiB）";
}
std::string cause_not_utf8(std::uint64_t offset) {
    return "不是 UTF-8 文本（第 " + std::to_string(offset + 1) + " 字节无效）";
}
std::string cause_not_regular_file() { return "不是普通文件"; }

Text layout_read(std::string_view cause) { return with_cause("读取布局文件失败", cause); }
Text layout_write(std::string_view cause) { return with_cause("写入布局文件失败", cause); }

Text document_id(std::string_view cause) { return with_cause("无法生成文档编号", cause); }
Text document_unknown(std::string_view id) { return with_cause("unknown document", id); }
Text pixel_outside(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    return plain("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is outside the " +
                 std::to_string(width) + " × " + std::to_string(height) + " image");
}

}  // namespace vantilo::msg
