Dear customer,

	your order ships today; we call it ''the quick one''.

Ship to: 1 Main Street / 12345 Springfield

Yours,
{signer}
