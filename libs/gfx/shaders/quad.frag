#version 450
// One fragment shader for every draw mode; the mode travels in each vertex.
layout(location = 0) in vec2 in_uv;
layout(location = 1) in vec4 out_color;
layout(location = 2) in float in_tex;
layout(location = 3) in vec4 in_extra;

layout(set = 0, binding = 1) uniform sampler2D tex_sampler;
layout(set = 0, binding = 2) uniform sampler2D image_sampler;
layout(set = 0, binding = 3) uniform sampler2D video_sampler;
layout(set = 0, binding = 4) uniform sampler2D video_y_sampler;
layout(set = 0, binding = 5) uniform sampler2D video_uv_sampler;

layout(location = 0) out vec4 final_color;

void main() {
  if (in_tex > 3.5) {
    // NV12, BT.709 limited range.
    float y = texture(video_y_sampler, in_uv).r * 255.0;
    vec2 cbcr = texture(video_uv_sampler, in_uv).rg * 255.0;
    float yy = 1.1643835 * (y - 16.0);
    float uu = cbcr.x - 128.0;
    float vv = cbcr.y - 128.0;
    vec3 rgb = vec3(yy + 1.7927408 * vv, yy - 0.21324860 * uu - 0.53290927 * vv, yy + 2.1124017 * uu) / 255.0;
    final_color = vec4(clamp(rgb, 0.0, 1.0), out_color.a);
  } else if (in_tex > 2.5) {
    vec4 img = texture(video_sampler, in_uv);
    final_color = vec4(img.rgb, img.a * out_color.a);
  } else if (in_tex > 1.5) {
    // Rounded box or shadow: signed distance, gaussian falloff outside.
    float r = in_uv.x;
    float sigma = in_uv.y;
    vec2 d = abs(gl_FragCoord.xy - in_extra.xy) - in_extra.zw + vec2(r, r);
    float dist = length(max(d, 0.0)) + min(max(d.x, d.y), 0.0) - r;
    float cov = dist <= 0.0 ? 1.0 : exp(-(dist * dist) / (2.0 * sigma * sigma));
    if (cov < 0.003) discard;
    final_color = vec4(out_color.rgb, out_color.a * cov);
  } else if (in_tex > 0.5) {
    vec4 img = texture(image_sampler, in_uv);
    final_color = vec4(img.rgb, img.a * out_color.a);
  } else {
    float alpha = texture(tex_sampler, in_uv).r;
    final_color = out_color * vec4(1.0, 1.0, 1.0, alpha);
  }
}
