#pragma once
// Every user-facing failure text of the program, in one place. Each function
// takes the cause (the operating system's or the library's own words) and
// returns the final text, ready to be returned from a command.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vantilo::msg {

using Text = Unexpected<Failure>;

// Files and folders.
Text file_not_found(std::string_view path);         // "文件不存在: {}"
Text file_open(std::string_view cause);             // "无法打开文件: {}"
Text file_read(std::string_view cause);             // "读取文件失败: {}"
Text file_metadata(std::string_view cause);         // "读取文件信息失败: {}"
Text file_create(std::string_view cause);           // "创建文件失败: {}"
Text output_dir_create(std::string_view cause);     // "创建输出目录失败: {}"
Text export_file_metadata(std::string_view cause);  // "读取导出文件信息失败: {}"
Text output_file_metadata(std::string_view cause);  // "读取输出文件信息失败: {}"

// Decoding and inspection.
Text format_unrecognised();                  // "无法识别图片格式"
Text format_detect(std::string_view cause);  // "无法识别图片格式: {}"
Text decode(std::string_view cause);         // "图片解码失败: {}"
Text dimensions(std::string_view cause);     // "读取图片尺寸失败: {}"

// Encoding.
Text png_encode(std::string_view cause);   // "PNG 编码失败: {}"
Text jpeg_encode(std::string_view cause);  // "JPEG 编码失败: {}"
Text webp_encode(std::string_view cause);  // "WebP 编码失败: {}"
Text gif_encode(std::string_view cause);   // "GIF 编码失败: {}"
Text bmp_encode(std::string_view cause);   // "BMP 编码失败: {}"
Text tiff_encode(std::string_view cause);  // "TIFF 编码失败: {}"

// Geometry.
Text crop_size_zero();                         // "裁剪区域宽高必须大于 0"
Text crop_out_of_bounds();                     // "裁剪区域超出图片边界"
Text target_size_invalid();                    // "目标宽高必须为正整数"
Text slice_region_invalid();                   // "切片区域无效"
Text image_too_large(std::string_view cause);  // "图片尺寸过大: {}"

// Configuration.
Text config_read(std::string_view cause);       // "读取配置文件失败: {}"
Text config_damaged(std::string_view cause);    // "配置文件解析失败，已备份: {}"
Text config_serialise(std::string_view cause);  // "配置序列化失败: {}"
Text config_write(std::string_view cause);      // "写入配置文件失败: {}"

// Batch slice export.
Text slice_name_outside(std::string_view file_name);  // "切片文件名指向输出目录之外: {}"
Text slice_too_large(std::string_view cause);         // "切片尺寸过大: {}"
// A slice not started because the batch was stopped (export.cancel, or a
// signal to vantilo-cli).
Text slice_cancelled();  // "已取消"

// Resampling.
Text resize_failed(std::string_view cause);  // "图片缩放失败: {}"

// The page's own data in the configuration folder's page/ (the shell's store.* operations).
Text page_data_read(std::string_view cause);    // "读取页面数据失败: {}"
Text page_data_write(std::string_view cause);   // "写入页面数据失败: {}"
Text page_data_remove(std::string_view cause);  // "删除页面数据失败: {}"
Text page_data_list(std::string_view cause);    // "列出页面数据失败: {}"
// Causes of our own for the texts above and below.
// "文件过大（{size} 字节，上限 {limit} MiB）"; `limit` in bytes, a whole number of MiB.
std::string cause_too_large(std::uint64_t size, std::uint64_t limit);
// "不是 UTF-8 文本（第 {} 字节无效）": the byte at `offset` (from 0), told counting from 1.
std::string cause_not_utf8(std::uint64_t offset);
std::string cause_not_regular_file();  // "不是普通文件"

// Layout files the user chose (the shell's layout.* operations).
Text layout_read(std::string_view cause);   // "读取布局文件失败: {}"
Text layout_write(std::string_view cause);  // "写入布局文件失败: {}"

// Images open in the window (the shell's document.* operations and its tile routes).
Text document_id(std::string_view cause);    // "无法生成文档编号: {}"
Text document_unknown(std::string_view id);  // "unknown document: {}"
// "pixel (x, y) is outside the W × H image"
Text pixel_outside(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);

}  // namespace vantilo::msg
