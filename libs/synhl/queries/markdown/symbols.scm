(atx_heading
  (atx_h1_marker)
  heading_content: (_) @symbol.h1)
(atx_heading
  (atx_h2_marker)
  heading_content: (_) @symbol.h2)
(atx_heading
  (atx_h3_marker)
  heading_content: (_) @symbol.h3)
(atx_heading
  (atx_h4_marker)
  heading_content: (_) @symbol.h4)
(atx_heading
  (atx_h5_marker)
  heading_content: (_) @symbol.h5)
(atx_heading
  (atx_h6_marker)
  heading_content: (_) @symbol.h6)
(setext_heading
  heading_content: (_) @symbol.h1
  (setext_h1_underline))
(setext_heading
  heading_content: (_) @symbol.h2
  (setext_h2_underline))
