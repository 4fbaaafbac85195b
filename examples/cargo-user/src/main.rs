use cargo_user::{answer, panic_text, unavailable};

fn main() {
    assert_eq!(answer(20), 42);
    println!("answer(20) = {}", answer(20));

    // Keep the expected panic off the terminal.
    std::panic::set_hook(Box::new(|_| {}));
    let result = std::panic::catch_unwind(|| unavailable(20));
    let _ = std::panic::take_hook();
    match result {
        Ok(v) => panic!("unavailable(20) returned {v}, expected a panic"),
        Err(payload) => {
            assert_eq!(panic_text(&*payload), "not implemented");
            println!("unavailable(20) panicked: {}", panic_text(&*payload));
        }
    }
    println!("ok");
}
