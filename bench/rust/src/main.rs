// W1 for the Rust `image` crate: the picture's size from its header.
// Usage: image-rs-peer W1 INPUT
fn main() {
    let args: Vec<String> = std::env::args().collect();
    if args.len() != 3 || args[1] != "W1" {
        eprintln!("usage: image-rs-peer W1 INPUT");
        std::process::exit(2);
    }
    let reader = image::io::Reader::open(&args[2])
        .and_then(|reader| reader.with_guessed_format())
        .unwrap_or_else(|error| {
            eprintln!("{error}");
            std::process::exit(1);
        });
    match reader.into_dimensions() {
        Ok((width, height)) => println!("{width} {height}"),
        Err(error) => {
            eprintln!("{error}");
            std::process::exit(1);
        }
    }
}
