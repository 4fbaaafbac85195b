//! `#[asm_cfg(PRED)]`: a function that every target compiles, whose body runs
//! only where a configuration predicate holds.
//!
//! ```
//! use quarnel::asm_cfg;
//!
//! #[asm_cfg(unix)]
//! fn pid() -> u32 {
//!     std::process::id()
//! }
//!
//! # #[cfg(unix)]
//! assert!(pid() > 0);
//! ```
//!
//! The attribute is written in C++: the build script compiles it for the very
//! `rustc` that Cargo runs, which needs a C++20 compiler (g++ or clang++, of
//! the versions the README names; `CXX` and `CXXFLAGS` are honoured, and
//! `HOST_CXX` or `CXX_<host triple>` in a cross build). See
//! [`asm_cfg`](macro@asm_cfg) for what the attribute does.

// This crate is the plug-in: rustc links the C++ library into it. Where the
// build verified the compiler's own bridge, a constructor (src/attach.cpp)
// points the descriptor rustc wrote for the function below at the C++ run
// entry when the compiler loads the library, and the Rust code never runs.
// Everywhere else the function below runs, and hands the expansion to the
// C++ engine through the public `proc_macro` interface (`portable`).

use proc_macro::TokenStream;

#[doc = include_str!("asm_cfg.md")]
#[proc_macro_attribute]
pub fn asm_cfg(predicate: TokenStream, item: TokenStream) -> TokenStream {
    expand(predicate, item)
}

// The build's check of the direct path links this variant with the attach
// code: the right expansion then shows that the C++ run entry was called.
#[cfg(quarnel_direct_probe)]
fn expand(predicate: TokenStream, item: TokenStream) -> TokenStream {
    let _ = (predicate, item);
    "::core::compile_error!{\"quarnel: the C++ plug-in was not attached to this library when the compiler loaded it\"}"
        .parse()
        .unwrap_or_default()
}

#[cfg(not(quarnel_direct_probe))]
use portable::expand;

/// The portable path: the C++ engine runs against a local host
/// (`portable/local_host.h`) that answers its requests through the calls
/// below. The records are those of `portable/records.h`, field for field.
///
/// This side holds every compiler object of the expansion. A stream slot is
/// a `TokenStream`, or an input `Group`, read only when the engine opens it
/// and handed back whole when the engine returns it with its own spans (only
/// the original group keeps distinct delimiter spans). A span handle is an
/// index into a table of `Span`s; the table also keeps each input
/// identifier and literal, which go back as they came when the engine
/// returns them unchanged. Nothing here recurses: a stream is read one level
/// per call, and built one group per call, innermost first.
#[cfg(not(quarnel_direct_probe))]
mod portable {
    use proc_macro::{
        Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree,
    };
    use std::any::Any;
    use std::fmt::Write as _;
    use std::os::raw::c_void;
    use std::panic::{self, AssertUnwindSafe};

    #[repr(C)]
    #[derive(Clone, Copy)]
    struct Tree {
        kind: u8,
        detail: u8,
        flag: u8,
        reserved: u8,
        span: u32,
        open: u32,
        close: u32,
        stream: u32,
        text: u32,
        text_len: u32,
    }

    #[repr(C)]
    struct Trees {
        trees: *const Tree,
        count: usize,
        text: *const u8,
        text_len: usize,
    }

    #[repr(C)]
    #[derive(Clone, Copy)]
    struct Text {
        data: *const u8,
        len: usize,
    }

    #[repr(C)]
    #[derive(Clone, Copy)]
    struct StreamRef {
        slot: u32,
        take: u8,
    }

    type Ctx = *mut c_void;

    #[repr(C)]
    struct RustSide {
        ctx: Ctx,
        read: extern "C" fn(Ctx, StreamRef, *mut Trees, *mut Text) -> u32,
        release: extern "C" fn(Ctx, u32, *mut Text) -> u32,
        build: extern "C" fn(Ctx, StreamRef, *const Trees, *mut u32, *mut Text) -> u32,
        join: extern "C" fn(Ctx, StreamRef, *const StreamRef, usize, *mut u32, *mut Text) -> u32,
        parse: extern "C" fn(Ctx, Text, *mut u32, *mut Text) -> u32,
        literal: extern "C" fn(Ctx, Text, *mut Text) -> u32,
        print: extern "C" fn(Ctx, u32, *mut Text) -> u32,
        debug_span: extern "C" fn(Ctx, u32, *mut Text) -> u32,
        ident: extern "C" fn(Ctx, Text, *mut Text) -> u32,
        message: extern "C" fn(Ctx, Text),
    }

    #[repr(C)]
    struct Expansion {
        def_site: u32,
        call_site: u32,
        mixed_site: u32,
        attr: u32,
        item: u32,
    }

    #[repr(C)]
    struct Outcome {
        status: u32,
        output: StreamRef,
    }

    extern "C" {
        fn quarnel_portable_expand(
            rust: *const RustSide,
            input: *const Expansion,
            out: *mut Outcome,
        );
    }

    const OK: u32 = 0;
    const REFUSED: u32 = 1;
    const PANICKED: u32 = 2;
    const PANICKED_UNKNOWN: u32 = 3;

    const EXPANDED: u32 = 0;
    const FAILED: u32 = 1;

    const GROUP: u8 = 0;
    const PUNCT: u8 = 1;
    const IDENT: u8 = 2;
    const LITERAL: u8 = 3;

    enum Slot {
        Gone,
        Stream(TokenStream),
        // An input group and the handles of its open, close and whole spans.
        Group(Group, [u32; 3]),
    }

    // An input identifier (raw or not) or literal, kept with its text (a
    // range of `Session::text`) to be handed back itself when the engine
    // returns it unchanged.
    enum Token {
        Ident(Ident, bool),
        Literal(Literal),
    }

    struct Leaf {
        token: Token,
        text: u32,
        len: u32,
    }

    struct Session {
        // Slot n is slots[n - 1]; the two inputs are 1 and 2.
        slots: Vec<Slot>,
        // Span handle n is spans[n - 1]: the span and, for an input
        // identifier or literal, 1 + its index in `leaves`. Eight bytes a
        // token: an item may hold millions.
        spans: Vec<(Span, u32)>,
        leaves: Vec<Leaf>,
        // The texts of the input's identifiers and literals.
        text: String,
        // The records of the last read.
        trees: Vec<Tree>,
        // The last text handed out.
        out: String,
        message: Option<String>,
    }

    pub(crate) fn expand(predicate: TokenStream, item: TokenStream) -> TokenStream {
        let call_site = Span::call_site();
        let mut session = Session {
            slots: vec![Slot::Stream(predicate), Slot::Stream(item)],
            // `Span::def_site` is unstable; the engine makes nothing with it.
            spans: vec![(call_site, 0), (call_site, 0), (Span::mixed_site(), 0)],
            leaves: Vec::new(),
            text: String::new(),
            trees: Vec::new(),
            out: String::new(),
            message: None,
        };
        let rust = RustSide {
            ctx: &mut session as *mut Session as Ctx,
            read,
            release,
            build,
            join,
            parse,
            literal,
            print,
            debug_span,
            ident,
            message,
        };
        let input = Expansion {
            def_site: 1,
            call_site: 2,
            mixed_site: 3,
            attr: 1,
            item: 2,
        };
        let mut outcome = Outcome {
            status: FAILED,
            output: StreamRef { slot: 0, take: 0 },
        };
        // SAFETY: the records are those the C side declares; `session` is
        // reached only through `rust.ctx` until the call returns, and every
        // call into this side catches its panics.
        unsafe { quarnel_portable_expand(&rust, &input, &mut outcome) };
        match outcome.status {
            EXPANDED if outcome.output.slot == 0 => TokenStream::new(),
            EXPANDED => session.stream(outcome.output),
            FAILED => {
                let message = session.message.take().unwrap_or_default();
                drop(session);
                panic::panic_any(message)
            }
            // A payload that is no text: the compiler shows no message.
            _ => {
                drop(session);
                panic::resume_unwind(Box::new(()))
            }
        }
    }

    impl Session {
        fn span(&mut self, span: Span) -> u32 {
            self.spans.push((span, 0));
            to_u32(self.spans.len())
        }

        // The span of an input identifier or literal, which keeps the token.
        fn leaf_span(&mut self, span: Span, token: Token, from: usize) -> (u32, u32) {
            let (text, len) = (to_u32(from), to_u32(self.text.len() - from));
            self.leaves.push(Leaf { token, text, len });
            self.spans.push((span, to_u32(self.leaves.len())));
            (to_u32(self.spans.len()), len)
        }

        fn span_at(&self, handle: u32) -> Span {
            match self.spans.get((handle as usize).wrapping_sub(1)) {
                Some(entry) => entry.0,
                None => panic!("quarnel: unknown span handle {}", handle),
            }
        }

        // The input token a span handle was made for, if its text is `text`.
        fn leaf(&self, handle: u32, text: &str) -> Option<&Token> {
            let leaf = &self.leaves[(self.spans[handle as usize - 1].1 as usize).checked_sub(1)?];
            let from = leaf.text as usize;
            if &self.text[from..from + leaf.len as usize] == text {
                Some(&leaf.token)
            } else {
                None
            }
        }

        fn new_slot(&mut self, slot: Slot) -> u32 {
            self.slots.push(slot);
            to_u32(self.slots.len())
        }

        fn slot(&mut self, slot: u32) -> &mut Slot {
            match self.slots.get_mut((slot as usize).wrapping_sub(1)) {
                Some(s) => s,
                None => panic!("quarnel: unknown stream slot {}", slot),
            }
        }

        // The stream of a slot: moved out with its last handle, else copied.
        fn stream(&mut self, r: StreamRef) -> TokenStream {
            if r.slot == 0 {
                return TokenStream::new();
            }
            let slot = self.slot(r.slot);
            if r.take != 0 {
                match std::mem::replace(slot, Slot::Gone) {
                    Slot::Stream(s) => s,
                    Slot::Group(g, _) => g.stream(),
                    Slot::Gone => panic!("quarnel: stream slot {} is gone", r.slot),
                }
            } else {
                match slot {
                    Slot::Stream(s) => s.clone(),
                    Slot::Group(g, _) => g.stream(),
                    Slot::Gone => panic!("quarnel: stream slot {} is gone", r.slot),
                }
            }
        }

        fn read(&mut self, r: StreamRef, out: &mut Trees) {
            let stream = self.stream(r);
            self.trees.clear();
            for tree in stream {
                let record = self.record(tree);
                self.trees.push(record);
            }
            out.trees = self.trees.as_ptr();
            out.count = self.trees.len();
            out.text = self.text.as_ptr();
            out.text_len = self.text.len();
        }

        fn record(&mut self, tree: TokenTree) -> Tree {
            let mut r = Tree {
                kind: 0,
                detail: 0,
                flag: 0,
                reserved: 0,
                span: 0,
                open: 0,
                close: 0,
                stream: 0,
                text: 0,
                text_len: 0,
            };
            match tree {
                TokenTree::Group(g) => {
                    r.kind = GROUP;
                    r.detail = match g.delimiter() {
                        Delimiter::Parenthesis => 0,
                        Delimiter::Brace => 1,
                        Delimiter::Bracket => 2,
                        Delimiter::None => 3,
                    };
                    r.open = self.span(g.span_open());
                    r.close = self.span(g.span_close());
                    r.span = self.span(g.span());
                    r.stream = self.new_slot(Slot::Group(g, [r.open, r.close, r.span]));
                }
                TokenTree::Punct(p) => {
                    r.kind = PUNCT;
                    r.detail = p.as_char() as u8;
                    r.flag = (p.spacing() == Spacing::Joint) as u8;
                    r.span = self.span(p.span());
                }
                TokenTree::Ident(i) => {
                    let start = self.text.len();
                    let _ = write!(self.text, "{}", i);
                    let raw = self.text[start..].starts_with("r#");
                    let from = if raw { start + 2 } else { start };
                    r.kind = IDENT;
                    r.flag = raw as u8;
                    r.text = to_u32(from);
                    let span = i.span();
                    (r.span, r.text_len) = self.leaf_span(span, Token::Ident(i, raw), from);
                }
                TokenTree::Literal(l) => {
                    let start = self.text.len();
                    let _ = write!(self.text, "{}", l);
                    r.kind = LITERAL;
                    r.text = to_u32(start);
                    let span = l.span();
                    (r.span, r.text_len) = self.leaf_span(span, Token::Literal(l), start);
                }
            }
            r
        }

        // The base first, as the host handed the streams over: where two of
        // them are handles of one slot, the last one moves it.
        fn build(&mut self, base: StreamRef, trees: &[Tree], text: &[u8]) -> u32 {
            let base = if base.slot == 0 {
                None
            } else {
                Some(self.stream(base))
            };
            let mut made = Vec::with_capacity(trees.len());
            for r in trees {
                made.push(self.tree(r, text));
            }
            let stream = match base {
                None => made.into_iter().collect(),
                Some(mut s) => {
                    s.extend(made);
                    s
                }
            };
            self.new_slot(Slot::Stream(stream))
        }

        fn tree(&mut self, r: &Tree, text: &[u8]) -> TokenTree {
            let span = self.span_at(r.span);
            match r.kind {
                GROUP => {
                    let delimiter = match r.detail {
                        0 => Delimiter::Parenthesis,
                        1 => Delimiter::Brace,
                        2 => Delimiter::Bracket,
                        _ => Delimiter::None,
                    };
                    let stream = StreamRef {
                        slot: r.stream,
                        take: r.flag,
                    };
                    if r.stream != 0 {
                        let spans = [r.open, r.close, r.span];
                        // An input group going back with its own spans: the
                        // group itself, whose delimiters keep their spans.
                        let slot = self.slot(r.stream);
                        let same = matches!(slot, Slot::Group(g, s) if *s == spans && g.delimiter() == delimiter);
                        if same {
                            if r.flag != 0 {
                                if let Slot::Group(g, _) = std::mem::replace(slot, Slot::Gone) {
                                    return TokenTree::Group(g);
                                }
                            } else if let Slot::Group(g, _) = slot {
                                return TokenTree::Group(g.clone());
                            }
                        }
                    }
                    let mut g = Group::new(delimiter, self.stream(stream));
                    g.set_span(span);
                    TokenTree::Group(g)
                }
                PUNCT => {
                    let spacing = if r.flag != 0 {
                        Spacing::Joint
                    } else {
                        Spacing::Alone
                    };
                    let mut p = Punct::new(r.detail as char, spacing);
                    p.set_span(span);
                    TokenTree::Punct(p)
                }
                IDENT => {
                    let name = record_text(r, text);
                    let raw = r.flag != 0;
                    if let Some(Token::Ident(i, was_raw)) = self.leaf(r.span, name) {
                        if *was_raw == raw {
                            return TokenTree::Ident(i.clone());
                        }
                    }
                    TokenTree::Ident(if raw {
                        Ident::new_raw(name, span)
                    } else {
                        Ident::new(name, span)
                    })
                }
                LITERAL => {
                    let source = record_text(r, text);
                    if let Some(Token::Literal(l)) = self.leaf(r.span, source) {
                        return TokenTree::Literal(l.clone());
                    }
                    let mut l: Literal = match source.parse() {
                        Ok(l) => l,
                        Err(_) => panic!("quarnel: `{}` is not a literal", source),
                    };
                    l.set_span(span);
                    TokenTree::Literal(l)
                }
                kind => panic!("quarnel: token record of kind {}", kind),
            }
        }

        fn panicked(&mut self, payload: Box<dyn Any + Send>, out: &mut Text) -> u32 {
            let text = if let Some(s) = payload.downcast_ref::<&'static str>() {
                (*s).to_string()
            } else if let Some(s) = payload.downcast_ref::<String>() {
                s.clone()
            } else {
                return PANICKED_UNKNOWN;
            };
            self.out = text;
            *out = text_of(&self.out);
            PANICKED
        }
    }

    fn to_u32(n: usize) -> u32 {
        if n > u32::MAX as usize {
            panic!("quarnel: more than 2^32 tokens or bytes in one expansion");
        }
        n as u32
    }

    fn text_of(s: &str) -> Text {
        Text {
            data: s.as_ptr(),
            len: s.len(),
        }
    }

    fn bytes<'a>(data: *const u8, len: usize) -> &'a [u8] {
        if len == 0 {
            return &[];
        }
        // SAFETY: the C side hands out `len` bytes at `data`, valid for the call.
        unsafe { std::slice::from_raw_parts(data, len) }
    }

    fn utf8(bytes: &[u8]) -> &str {
        match std::str::from_utf8(bytes) {
            Ok(s) => s,
            Err(_) => panic!("quarnel: a token text of the portable bridge is not UTF-8"),
        }
    }

    fn record_text<'a>(r: &Tree, text: &'a [u8]) -> &'a str {
        let from = r.text as usize;
        match text.get(from..from + r.text_len as usize) {
            Some(b) => utf8(b),
            None => panic!("quarnel: a token record's text lies outside its texts"),
        }
    }

    // Runs one call of the C side on the session, catching its panics.
    fn call<F: FnOnce(&mut Session, &mut Text) -> u32>(ctx: Ctx, text: *mut Text, f: F) -> u32 {
        // SAFETY: `ctx` is the session of the expansion that is running, and
        // `text` the C side's own out record.
        let session = unsafe { &mut *(ctx as *mut Session) };
        let text = unsafe { &mut *text };
        match panic::catch_unwind(AssertUnwindSafe(|| f(&mut *session, &mut *text))) {
            Ok(status) => status,
            Err(payload) => session.panicked(payload, text),
        }
    }

    extern "C" fn read(ctx: Ctx, stream: StreamRef, out: *mut Trees, text: *mut Text) -> u32 {
        call(ctx, text, |s, _| {
            // SAFETY: the C side's own out record.
            s.read(stream, unsafe { &mut *out });
            OK
        })
    }

    extern "C" fn release(ctx: Ctx, slot: u32, text: *mut Text) -> u32 {
        call(ctx, text, |s, _| {
            let gone = std::mem::replace(s.slot(slot), Slot::Gone);
            drop(gone);
            OK
        })
    }

    extern "C" fn build(
        ctx: Ctx,
        base: StreamRef,
        trees: *const Trees,
        slot: *mut u32,
        text: *mut Text,
    ) -> u32 {
        call(ctx, text, |s, _| {
            // SAFETY: the C side's records, valid for the call.
            let trees = unsafe { &*trees };
            let records = if trees.count == 0 {
                &[]
            } else {
                // SAFETY: as above: `count` records at `trees`.
                unsafe { std::slice::from_raw_parts(trees.trees, trees.count) }
            };
            let made = s.build(base, records, bytes(trees.text, trees.text_len));
            // SAFETY: the C side's own out value.
            unsafe { *slot = made };
            OK
        })
    }

    extern "C" fn join(
        ctx: Ctx,
        base: StreamRef,
        streams: *const StreamRef,
        count: usize,
        slot: *mut u32,
        text: *mut Text,
    ) -> u32 {
        call(ctx, text, |s, _| {
            let refs = if count == 0 {
                &[]
            } else {
                // SAFETY: the C side's `count` records at `streams`.
                unsafe { std::slice::from_raw_parts(streams, count) }
            };
            let mut joined = s.stream(base);
            for r in refs {
                let next = s.stream(*r);
                joined.extend(std::iter::once(next));
            }
            let made = s.new_slot(Slot::Stream(joined));
            // SAFETY: the C side's own out value.
            unsafe { *slot = made };
            OK
        })
    }

    extern "C" fn parse(ctx: Ctx, source: Text, slot: *mut u32, text: *mut Text) -> u32 {
        call(ctx, text, |s, out| {
            match utf8(bytes(source.data, source.len)).parse::<TokenStream>() {
                Ok(stream) => {
                    let made = s.new_slot(Slot::Stream(stream));
                    // SAFETY: the C side's own out value.
                    unsafe { *slot = made };
                    OK
                }
                Err(e) => {
                    s.out = e.to_string();
                    *out = text_of(&s.out);
                    REFUSED
                }
            }
        })
    }

    extern "C" fn literal(ctx: Ctx, source: Text, text: *mut Text) -> u32 {
        call(ctx, text, |s, out| {
            let result = utf8(bytes(source.data, source.len)).parse::<Literal>();
            let status = match result {
                Ok(l) => {
                    s.out = l.to_string();
                    OK
                }
                Err(e) => {
                    s.out = e.to_string();
                    REFUSED
                }
            };
            *out = text_of(&s.out);
            status
        })
    }

    extern "C" fn print(ctx: Ctx, slot: u32, text: *mut Text) -> u32 {
        call(ctx, text, |s, out| {
            let printed = match s.slot(slot) {
                Slot::Stream(stream) => stream.to_string(),
                Slot::Group(g, _) => g.stream().to_string(),
                Slot::Gone => panic!("quarnel: stream slot {} is gone", slot),
            };
            s.out = printed;
            *out = text_of(&s.out);
            OK
        })
    }

    extern "C" fn debug_span(ctx: Ctx, span: u32, text: *mut Text) -> u32 {
        call(ctx, text, |s, out| {
            let printed = format!("{:?}", s.span_at(span));
            s.out = printed;
            *out = text_of(&s.out);
            OK
        })
    }

    extern "C" fn ident(ctx: Ctx, name: Text, text: *mut Text) -> u32 {
        call(ctx, text, |s, out| {
            let name = utf8(bytes(name.data, name.len));
            // The compiler normalises the name (NFC) and panics when it is
            // no identifier.
            match panic::catch_unwind(|| Ident::new(name, Span::call_site())) {
                Ok(i) => {
                    s.out = i.to_string();
                    *out = text_of(&s.out);
                    OK
                }
                Err(_) => REFUSED,
            }
        })
    }

    extern "C" fn message(ctx: Ctx, text: Text) {
        // SAFETY: `ctx` is the session of the expansion that is running.
        let session = unsafe { &mut *(ctx as *mut Session) };
        let copied = panic::catch_unwind(|| {
            String::from_utf8_lossy(bytes(text.data, text.len)).into_owned()
        });
        session.message = copied.ok();
    }
}
