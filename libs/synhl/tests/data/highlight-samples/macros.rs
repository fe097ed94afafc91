//! Inner docs are **markdown**: a `code span`, a [link](https://example.invalid)
//! and a list:
//!
//! - one
//! - two, with *emphasis*
//!
//! ```
//! let x = vec![1, 2, 3];
//! assert_eq!(x.len(), 3);
//! ```
#![allow(dead_code)]

use std::collections::{BTreeMap, HashMap};
use std::fmt::{self, Display, Write as _};

/// A point in the plane.
///
/// # Examples
///
/// ```rust
/// let p = Point::new(1.0, -2.5);
/// println!("{p:?}");
/// ```
#[derive(Debug, Clone, Copy, PartialEq)]
pub struct Point {
    /// Horizontal, in `units`.
    pub x: f64,
    pub y: f64, // vertical
}

#[doc = "Set by an attribute: **bold** and `code`."]
pub const ORIGIN: Point = Point { x: 0.0, y: 0.0 };

/**
 * Block docs, also markdown:
 * 1. first
 * 2. second
 */
impl Point {
    pub fn new(x: f64, y: f64) -> Self {
        Self { x, y }
    }

    pub fn norm(&self) -> f64 {
        (self.x * self.x + self.y * self.y).sqrt()
    }
}

impl Display for Point {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "({:.2}, {:.2})", self.x, self.y)?;
        writeln!(f)?;
        write!(f, "{}", "tail")
    }
}

macro_rules! square {
    ($e:expr) => {
        $e * $e
    };
    ($($e:expr),+ $(,)?) => {
        ( $( square!($e) ),+ )
    };
}

macro_rules! table {
    ($name:ident { $($k:literal => $v:expr),* }) => {
        let mut $name = BTreeMap::new();
        $( $name.insert($k, $v); )*
    };
}

fn shapes() {
    let a = vec![1, 2, 3];
    let b = vec![Point::new(1.0, 2.0); 4];
    let c = format!("{} and {:>8} and {name}", a.len(), b.len(), name = "n");
    let d = square!(3);
    let e = square!(1, 2, 3,);
    table!(t { "a" => 1, "b" => square!(2) });
    println!("{c} {d:?} {e:?} {t:?}");
    eprintln!("{:#?}", ORIGIN);
    print!("no newline");
    let s = concat!("a", 'b', 1, 2.5, true);
    let _ = stringify!(fn x() -> u8 { 1 });
    assert!(a.len() == 3, "length was {}", a.len());
    assert_eq!(a[0], 1, "first");
    debug_assert!(b.is_empty() || true, "b: {:?}", b);
    let _m: HashMap<&str, u32> = HashMap::from([("one", 1), ("two", 2)]);
    let re = Regex::new(r"^\d{3}-\w+$").unwrap();
    let re2 = Regex::new("[a-z]+\\s").unwrap();
    std::println!("path {}", s);
    core::write!(String::new(), "{}", re.as_str()).ok();
    let nested = vec![vec![format!("{}", 1)], vec![]];
    matches!(nested.len(), 0 | 2);
    todo!("later: {}", re2.as_str());
}

// Macro bodies that are not expressions on their own.
fn odd_bodies() {
    unimplemented!();
    let v: Vec<u8> = vec![];
    let w = vec![0u8; 16];
    cfg_if::cfg_if! {
        if #[cfg(unix)] {
            fn os() -> &'static str { "unix" }
        } else {
            fn os() -> &'static str { "other" }
        }
    }
    thread_local!(static COUNT: std::cell::Cell<u32> = std::cell::Cell::new(0));
    sql!(SELECT a, b FROM t WHERE a > 1);
    html! { <div class="x">{ "text" }</div> };
    weird!(=> , ; @ # $ ?);
    empty!();
    braces!{};
    brackets![];
    let _ = (v, w);
}

/// Unicode: naïve café — “quotes” ✓ and 漢字.
fn unicode() -> String {
    let s = "naïve café ✓";
    format!("{s} — {}", "漢字")
}

/// Raw strings and escapes.
fn strings() {
    let a = r#"raw "quoted" {braces}"#;
    let b = b"bytes\n";
    let c = '\u{1F600}';
    let d = "multi
line {} string";
    println!("{a} {b:?} {c} {d}");
    println!(
        "{}
{}",
        1, 2
    );
}

pub trait Shape {
    /// Area, in square `units`.
    fn area(&self) -> f64;
    fn name(&self) -> &'static str {
        "shape"
    }
}

pub enum Kind<'a, T: Clone + 'a> {
    Unit,
    Tuple(T, &'a str),
    Struct { x: i32, y: Option<Box<Kind<'a, T>>> },
}

async fn run<F>(f: F) -> Result<(), Box<dyn std::error::Error>>
where
    F: Fn(u32) -> u32 + Send + 'static,
{
    let n = f(2);
    if n > 3 {
        return Err(format!("too big: {n}").into());
    }
    for (i, ch) in "abc".chars().enumerate().rev() {
        let _ = (i, ch);
    }
    loop {
        break;
    }
    Ok(())
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn norm() {
        assert_eq!(Point::new(3.0, 4.0).norm(), 5.0);
        assert_ne!(ORIGIN, Point::new(0.0, 1.0), "differ");
    }
}
